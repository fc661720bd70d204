// The socket door's frame parser: any bytes a client sends are answered or end the
// connection, and the door keeps serving. One door serves every input; each input is
// one connection that sends the bytes, then ends, while its replies are read.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/kernel/doors/door_wire.h"
#include "platform/kernel/doors/socket_door.h"

namespace {

// Answers every request with as much output as the caller offers, or a refusal.
class EchoHandle final : public DoorHandle {
public:
    IO_STATUS_BLOCK DeviceIoControl(uint32_t code, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                    uint32_t outputLength) override {
        if (code & 1) return {STATUS_INVALID_PARAMETER, 0};
        uint8_t sum = 0;
        for (uint32_t i = 0; i < inputLength; ++i) sum = static_cast<uint8_t>(sum + input[i]);
        std::memset(output, sum, outputLength);
        // Information may claim more than the room; the door must send only the room.
        return {code & 2 ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS, uint64_t{outputLength} + (code & 4)};
    }
};

class EchoBackend final : public SocketDoorBackend {
public:
    IO_STATUS_BLOCK Open(const std::u16string& name, const PeerCredentials&,
                         std::unique_ptr<DoorHandle>* handle) override {
        if (!name.empty() && name[0] == u'X') return {STATUS_OBJECT_NAME_NOT_FOUND, 0};
        *handle = std::make_unique<EchoHandle>();
        return {STATUS_SUCCESS, 0};
    }
};

struct Door {
    EchoBackend backend;
    std::string path;
    std::unique_ptr<SocketDoor> door;

    Door() {
        char directory[] = "/tmp/socket-door-fuzz-XXXXXX";
        if (mkdtemp(directory) == nullptr) abort();
        path = std::string(directory) + "/door.sock";
        if (SocketDoor::Start(path, backend, &door) != 0) abort();
    }
};

int Connect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) abort();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Door* door = new Door;  // lives for the whole run
    const int fd = Connect(door->path);
    // Replies are read while the input is sent, so neither side waits on a full buffer.
    std::thread reader([fd] {
        char sink[4096];
        while (recv(fd, sink, sizeof(sink), 0) > 0) {
        }
    });
    DoorWriteExactly(fd, data, size);  // may stop early: the door ends bad connections
    shutdown(fd, SHUT_WR);
    reader.join();  // the door has closed its end: this connection is over
    close(fd);
    return 0;
}
