#include "platform/kernel/doors/socket_door.h"

#include <cerrno>
#include <condition_variable>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "crypto/secure_memory.h"
#include "platform/kernel/doors/door_wire.h"

namespace {

bool SendReply(int fd, const IO_STATUS_BLOCK& status, const uint8_t* output, uint32_t outputLength) {
    DoorReplyFrame reply{status.Status, outputLength, status.Information};
    return DoorWriteExactly(fd, &reply, sizeof(reply)) && DoorWriteExactly(fd, output, outputLength);
}

// The audit login uid of a process: who logged in to the session it runs in, kept
// across sudo and pkexec. -1 when it has none or cannot be read.
uid_t LoginUidOf(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/loginuid";
    char text[16] = {};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return static_cast<uid_t>(-1);
    const ssize_t length = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (length <= 0) return static_cast<uid_t>(-1);
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    return end == text ? static_cast<uid_t>(-1) : static_cast<uid_t>(value);
}

bool ReadPeer(int fd, PeerCredentials* peer) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    peer->pid = credentials.pid;
    peer->uid = credentials.uid;
    peer->gid = credentials.gid;
    // The peer's supplementary groups as they were when it connected.
    std::vector<gid_t> groups(64);
    socklen_t groupBytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &groupBytes) != 0) {
        if (errno != ERANGE) return false;
        groups.resize(groupBytes / sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &groupBytes) != 0) return false;
    }
    groups.resize(groupBytes / sizeof(gid_t));
    peer->groups = std::move(groups);
    peer->loginUid = LoginUidOf(credentials.pid);
    return true;
}

}  // namespace

struct SocketDoor::State {
    SocketDoorBackend& backend;
    std::string socketPath;
    int listenFd = -1;
    std::thread acceptor;

    std::mutex lock;
    std::condition_variable connectionEnded;
    std::set<int> connections;  // guarded by lock
    bool stopping = false;      // guarded by lock

    explicit State(SocketDoorBackend& b) : backend(b) {}

    void AcceptLoop() {
        for (;;) {
            int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // the listening socket was shut down
            }
            std::lock_guard guard(lock);
            if (stopping) {
                close(fd);
                return;
            }
            if (connections.size() >= SocketDoor::kMaxConnections) {
                // The answer an open gets; the client reads it even if it has not
                // finished sending its open frame.
                SendReply(fd, {STATUS_TOO_MANY_OPENED_FILES, 0}, nullptr, 0);
                close(fd);
                continue;
            }
            connections.insert(fd);
            std::thread([this, fd] { Serve(fd); }).detach();
        }
    }

    // One connection: open, then requests until the peer goes or a frame is bad.
    void Serve(int fd) {
        std::unique_ptr<DoorHandle> handle = OpenHandle(fd);
        if (handle) {
            DoorRequestFrame request;
            while (DoorReadExactly(fd, &request, sizeof(request))) {
                if (request.InputLength > kDoorMaxInput || request.OutputLength > kDoorMaxOutput) break;
                // One room serves as input and output, as a buffered request's system buffer
                // does. Requests carry keys (a mount request does), so the room is secure
                // memory, wiped however the request ends.
                SecureBuffer room(std::max({request.InputLength, request.OutputLength, 1u}));
                if (room.empty()) break;
                auto* bytes = reinterpret_cast<uint8_t*>(room.data());
                if (!DoorReadExactly(fd, bytes, request.InputLength)) break;
                IO_STATUS_BLOCK status = handle->DeviceIoControl(request.IoControlCode, bytes, request.InputLength,
                                                                 bytes, request.OutputLength);
                uint32_t returned = 0;
                if (NT_SUCCESS(status.Status) || status.Status == STATUS_BUFFER_OVERFLOW) {
                    returned = static_cast<uint32_t>(std::min<uint64_t>(status.Information, request.OutputLength));
                }
                if (!SendReply(fd, status, bytes, returned)) break;
            }
            handle.reset();  // IRP_MJ_CLOSE before the connection is gone
        }
        std::lock_guard guard(lock);
        connections.erase(fd);
        close(fd);
        connectionEnded.notify_all();
    }

    std::unique_ptr<DoorHandle> OpenHandle(int fd) {
        DoorOpenFrame open;
        if (!DoorReadExactly(fd, &open, sizeof(open))) return nullptr;
        if (open.Magic != kDoorMagic || open.NameLength > kDoorMaxNameBytes || open.NameLength % 2 != 0) {
            return nullptr;
        }
        std::u16string name(open.NameLength / 2, u'\0');
        PeerCredentials peer;
        if (!DoorReadExactly(fd, name.data(), open.NameLength) || !ReadPeer(fd, &peer)) return nullptr;

        std::unique_ptr<DoorHandle> handle;
        IO_STATUS_BLOCK status = backend.Open(name, peer, &handle);
        if (!NT_SUCCESS(status.Status)) handle.reset();
        if (!SendReply(fd, status, nullptr, 0)) return nullptr;
        return handle;
    }
};

int SocketDoor::Start(const std::string& socketPath, SocketDoorBackend& backend, std::unique_ptr<SocketDoor>* door) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(address.sun_path)) return -ENAMETOOLONG;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    auto state = std::make_unique<State>(backend);
    state->socketPath = socketPath;
    state->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state->listenFd < 0) return -errno;
    unlink(socketPath.c_str());
    // Created with mode 0600 from the start: no moment in which others could connect.
    mode_t previousMask = umask(0177);
    int bound = bind(state->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int bindError = errno;
    umask(previousMask);
    if (bound != 0 || listen(state->listenFd, 64) != 0) {
        int error = bound != 0 ? bindError : errno;
        close(state->listenFd);
        if (bound == 0) unlink(socketPath.c_str());
        return -error;
    }
    State* raw = state.get();
    state->acceptor = std::thread([raw] { raw->AcceptLoop(); });
    door->reset(new SocketDoor(std::move(state)));
    return 0;
}

SocketDoor::SocketDoor(std::unique_ptr<State> state) : state_(std::move(state)) {}

SocketDoor::~SocketDoor() {
    State& state = *state_;
    unlink(state.socketPath.c_str());
    {
        std::lock_guard guard(state.lock);
        state.stopping = true;
        // Wakes the acceptor and every connection blocked in a read.
        shutdown(state.listenFd, SHUT_RDWR);
        for (int fd : state.connections) shutdown(fd, SHUT_RDWR);
    }
    state.acceptor.join();
    std::unique_lock guard(state.lock);
    state.connectionEnded.wait(guard, [&] { return state.connections.empty(); });
    close(state.listenFd);
}
