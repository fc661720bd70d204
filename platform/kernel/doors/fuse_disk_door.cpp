#define FUSE_USE_VERSION 312
#include "platform/kernel/doors/fuse_disk_door.h"

#include <fuse_lowlevel.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/kernel/doors/fuse_ring_queues.h"
#include "platform/kernel/doors/fuse_ring_wire.h"
#include "platform/kernel/doors/request_combiner.h"

namespace {

constexpr uint32_t kSectorSize = 512;
constexpr double kAttributeTimeout = 0.0;  // sizes change as volumes come and go
constexpr char kEnableRingsParameter[] = "/sys/module/fuse/parameters/enable_uring";
// The kernel answers a new mount's FUSE_INIT at once; this only bounds a start gone wrong.
constexpr auto kInitTimeout = std::chrono::seconds(10);

bool Aligned(uint64_t offset, size_t length) {
    return offset % kSectorSize == 0 && length % kSectorSize == 0;
}

// A disk open through the door, with what combines its requests.
struct OpenDisk {
    explicit OpenDisk(std::unique_ptr<DoorDisk> opened)
        : disk(std::move(opened)),
          combiner(*disk, RequestCombiner::Limits{FuseDiskDoor::kMaxCombinedTransfer,
                                                  FuseDiskDoor::kMaxTransfersInFlight}) {}
    std::unique_ptr<DoorDisk> disk;
    RequestCombiner combiner;
    int requestsInside = 0;  // guarded by the door's openLock
};

}  // namespace

struct FuseDiskDoor::State {
    DoorBackend& backend;
    std::string mountPoint;
    fuse_session* session = nullptr;
    std::thread loop;

    // Lock order: the door's locks (inodeLock, openLock, initLock) are each taken on their
    // own. Nothing that holds one takes another, calls a disk or sends a reply; OnRelease
    // and Stop wait for requestLeft under openLock, which the wait lets go. An open disk's
    // combiner has a lock of its own, never held while a request is answered (the answer
    // takes openLock), so the two do not nest either.

    // Inode numbers are handed out per name and never reused while the door runs.
    std::mutex inodeLock;
    std::map<std::string, fuse_ino_t> inodeByName;  // guarded by inodeLock
    std::map<fuse_ino_t, std::string> nameByInode;  // guarded by inodeLock
    fuse_ino_t nextInode = FUSE_ROOT_ID + 1;         // guarded by inodeLock

    // The disks open through the door. The kernel may still hold a file (a loop device
    // detaching lazily) when the door goes; what it never released goes with the door.
    std::mutex openLock;
    std::map<OpenDisk*, std::unique_ptr<OpenDisk>> openDisks;  // guarded by openLock
    std::condition_variable requestLeft;                       // a request left an open disk

    // How requests arrive, for the log.
    std::string transport = "/dev/fuse";

    // Over io_uring the door mounts itself and the session reads and writes /dev/fuse
    // through DeviceRead and DeviceWritev, which ask for rings in the answer to FUSE_INIT
    // and send the answers of ring requests to their slots.
    bool ringsWanted = false;
    bool mountedHere = false;
    std::atomic<uint64_t> initUnique{0};        // FUSE_INIT's unique id, once it came
    std::atomic<bool> kernelOffersRings{false};  // as FUSE_INIT said
    std::mutex initLock;
    std::condition_variable initAnswered;
    bool initDone = false;        // guarded by initLock
    bool initAskedRings = false;  // guarded by initLock
    std::unique_ptr<FuseRingQueues> ownedRings;
    std::atomic<FuseRingQueues*> rings{nullptr};  // ownedRings once it serves

    explicit State(DoorBackend& b) : backend(b) {}

    fuse_ino_t InodeFor(const std::string& name) {
        std::lock_guard lock(inodeLock);
        auto [it, inserted] = inodeByName.try_emplace(name, nextInode);
        if (inserted) nameByInode.emplace(nextInode++, name);
        return it->second;
    }

    bool NameFor(fuse_ino_t inode, std::string* name) {
        std::lock_guard lock(inodeLock);
        auto it = nameByInode.find(inode);
        if (it == nameByInode.end()) return false;
        *name = it->second;
        return true;
    }

    // Attributes of a disk file; false when the disk is gone.
    bool DiskAttributes(fuse_ino_t inode, struct stat* attributes) {
        std::string name;
        DoorBackend::DiskInfo info;
        if (!NameFor(inode, &name) || !backend.QueryDisk(name, &info)) return false;
        *attributes = {};
        attributes->st_ino = inode;
        attributes->st_mode = S_IFREG | (info.writable ? 0600 : 0400);
        attributes->st_nlink = 1;
        attributes->st_size = static_cast<off_t>(info.size);
        attributes->st_blksize = kSectorSize;
        attributes->st_blocks = static_cast<blkcnt_t>(info.size / 512);
        return true;
    }
};

namespace {

FuseDiskDoor::State& StateOf(fuse_req_t request) {
    return *static_cast<FuseDiskDoor::State*>(fuse_req_userdata(request));
}

OpenDisk& DiskOf(fuse_file_info* file) { return *reinterpret_cast<OpenDisk*>(file->fh); }

// A read or write of an open disk, answered through FUSE from whichever thread completes
// it. It counts as inside the disk until then: the kernel may release the file as soon as
// the last answer is sent, and the release waits until every request has left the disk.
class FuseDiskRequest final : public DiskRequest {
public:
    // Hands a request over to the disk's combiner; it deletes itself once answered.
    // FUSE owns a write's bytes only while it is being received, so a write takes a copy.
    static void Submit(fuse_req_t request, fuse_file_info* file, bool write, uint64_t offset, uint32_t length,
                       const char* data) {
        std::unique_ptr<uint8_t[]> copy;
        if (write) {
            copy.reset(new (std::nothrow) uint8_t[length]);
            if (!copy) {
                fuse_reply_err(request, ENOMEM);
                return;
            }
            std::memcpy(copy.get(), data, length);
        }
        auto* handed = new (std::nothrow) FuseDiskRequest(request, file, write, offset, length, std::move(copy));
        if (handed == nullptr) {
            fuse_reply_err(request, ENOMEM);
            return;
        }
        handed->open_.combiner.Submit(*handed);
    }

    void Answer(int error, const uint8_t* bytes) override {
        if (error < 0) {
            fuse_reply_err(request_, -error);
        } else if (write()) {
            fuse_reply_write(request_, length());
        } else {
            fuse_reply_buf(request_, reinterpret_cast<const char*>(bytes), length());
        }
        delete this;
    }

private:
    FuseDiskRequest(fuse_req_t request, fuse_file_info* file, bool write, uint64_t offset, uint32_t length,
                    std::unique_ptr<uint8_t[]> bytes)
        : DiskRequest(write, offset, length, bytes.get()),
          request_(request),
          state_(*static_cast<FuseDiskDoor::State*>(fuse_req_userdata(request))),
          open_(DiskOf(file)),
          bytes_(std::move(bytes)) {
        std::lock_guard guard(state_.openLock);
        ++open_.requestsInside;
    }
    ~FuseDiskRequest() override {
        std::lock_guard guard(state_.openLock);
        if (--open_.requestsInside == 0) state_.requestLeft.notify_all();
    }

    fuse_req_t request_;
    FuseDiskDoor::State& state_;
    OpenDisk& open_;
    std::unique_ptr<uint8_t[]> bytes_;  // a write's copy of its bytes
};

void RootAttributes(struct stat* attributes) {
    *attributes = {};
    attributes->st_ino = FUSE_ROOT_ID;
    attributes->st_mode = S_IFDIR | 0700;
    attributes->st_nlink = 2;
}

void OnInit(void*, fuse_conn_info* connection) {
    connection->max_write = FuseDiskDoor::kMaxTransfer;
    connection->max_read = FuseDiskDoor::kMaxTransfer;
    connection->max_readahead = FuseDiskDoor::kMaxTransfer;
    // Several requests of one disk may be in flight at once; the device keeps the order of
    // those that touch the same bytes.
    connection->want |= FUSE_CAP_ASYNC_READ;
    // The loop device submits its requests asynchronously; without this the kernel would
    // send each one only when the one before it is answered.
    if (connection->capable & FUSE_CAP_ASYNC_DIO) connection->want |= FUSE_CAP_ASYNC_DIO;
    connection->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    // Those asynchronous requests count as background requests, of which the kernel sends
    // only max_background at once (12 by default) and stops the loop device's submitter
    // at the congestion threshold: room for the loop device's whole queue of a few disks.
    connection->max_background = FuseDiskDoor::kMaxBackgroundRequests;
    connection->congestion_threshold = FuseDiskDoor::kMaxBackgroundRequests * 3 / 4;
}

void OnLookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
    FuseDiskDoor::State& state = StateOf(request);
    fuse_entry_param entry{};
    if (parent != FUSE_ROOT_ID) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    entry.ino = state.InodeFor(name);
    if (!state.DiskAttributes(entry.ino, &entry.attr)) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    entry.attr_timeout = kAttributeTimeout;
    entry.entry_timeout = kAttributeTimeout;
    fuse_reply_entry(request, &entry);
}

void OnGetAttr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
    struct stat attributes;
    if (inode == FUSE_ROOT_ID) {
        RootAttributes(&attributes);
    } else if (!StateOf(request).DiskAttributes(inode, &attributes)) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    fuse_reply_attr(request, &attributes, kAttributeTimeout);
}

void OnSetAttr(fuse_req_t request, fuse_ino_t inode, struct stat*, int toSet, fuse_file_info* file) {
    // A disk's size belongs to its device; only harmless changes of times are accepted.
    if (toSet & (FUSE_SET_ATTR_SIZE | FUSE_SET_ATTR_MODE | FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) {
        fuse_reply_err(request, EPERM);
        return;
    }
    OnGetAttr(request, inode, file);
}

void OnReadDir(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
    if (inode != FUSE_ROOT_ID) {
        fuse_reply_err(request, ENOTDIR);
        return;
    }
    FuseDiskDoor::State& state = StateOf(request);
    std::vector<std::string> names{".", ".."};
    for (std::string& name : state.backend.ListDisks()) names.push_back(std::move(name));

    std::string reply(size, '\0');
    size_t used = 0;
    for (size_t i = static_cast<size_t>(offset); i < names.size(); ++i) {
        struct stat attributes{};
        attributes.st_ino = i < 2 ? FUSE_ROOT_ID : state.InodeFor(names[i]);
        attributes.st_mode = i < 2 ? S_IFDIR : S_IFREG;
        size_t entrySize = fuse_add_direntry(request, reply.data() + used, size - used,
                                             names[i].c_str(), &attributes, static_cast<off_t>(i + 1));
        if (entrySize > size - used) break;
        used += entrySize;
    }
    fuse_reply_buf(request, reply.data(), used);
}

void OnOpen(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
    FuseDiskDoor::State& state = StateOf(request);
    std::string name;
    if (inode == FUSE_ROOT_ID || !state.NameFor(inode, &name)) {
        fuse_reply_err(request, inode == FUSE_ROOT_ID ? EISDIR : ENOENT);
        return;
    }
    if (file->flags & O_TRUNC) {
        fuse_reply_err(request, EPERM);
        return;
    }
    bool forWriting = (file->flags & O_ACCMODE) != O_RDONLY;
    std::unique_ptr<DoorDisk> disk;
    if (int error = state.backend.OpenDisk(name, forWriting, &disk); error < 0) {
        fuse_reply_err(request, -error);
        return;
    }
    auto open = std::make_unique<OpenDisk>(std::move(disk));
    file->fh = reinterpret_cast<uint64_t>(open.get());
    file->direct_io = 1;  // no page cache: what the loop device writes reaches the device
    file->keep_cache = 0;
    {
        std::lock_guard guard(state.openLock);
        OpenDisk* key = open.get();
        state.openDisks.emplace(key, std::move(open));
    }
    if (fuse_reply_open(request, file) != 0) {
        std::lock_guard guard(state.openLock);
        state.openDisks.erase(reinterpret_cast<OpenDisk*>(file->fh));
    }
}

void OnRelease(fuse_req_t request, fuse_ino_t, fuse_file_info* file) {
    FuseDiskDoor::State& state = StateOf(request);
    std::unique_ptr<OpenDisk> closing;
    {
        std::unique_lock guard(state.openLock);
        auto found = state.openDisks.find(&DiskOf(file));
        if (found != state.openDisks.end()) {
            closing = std::move(found->second);
            state.openDisks.erase(found);
            state.requestLeft.wait(guard, [&] { return closing->requestsInside == 0; });
        }
    }
    closing.reset();  // closes the device handle outside the lock
    fuse_reply_err(request, 0);
}

void OnRead(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info* file) {
    if (offset < 0 || !Aligned(static_cast<uint64_t>(offset), size) || size > FuseDiskDoor::kMaxTransfer) {
        fuse_reply_err(request, EINVAL);
        return;
    }
    DoorDisk& disk = *DiskOf(file).disk;
    uint64_t start = static_cast<uint64_t>(offset);
    if (start >= disk.Size()) {
        fuse_reply_buf(request, nullptr, 0);
        return;
    }
    uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(size, disk.Size() - start));
    FuseDiskRequest::Submit(request, file, false, start, length, nullptr);
}

void OnWrite(fuse_req_t request, fuse_ino_t, const char* data, size_t size, off_t offset, fuse_file_info* file) {
    if (offset < 0 || !Aligned(static_cast<uint64_t>(offset), size) || size > FuseDiskDoor::kMaxTransfer) {
        fuse_reply_err(request, EINVAL);
        return;
    }
    DoorDisk& disk = *DiskOf(file).disk;
    if (static_cast<uint64_t>(offset) + size > disk.Size()) {
        fuse_reply_err(request, ENOSPC);
        return;
    }
    if (size == 0) {
        fuse_reply_write(request, 0);
        return;
    }
    FuseDiskRequest::Submit(request, file, true, static_cast<uint64_t>(offset), static_cast<uint32_t>(size), data);
}

// Every write has reached the device's store when it completes, so there is nothing to flush.
void OnFlush(fuse_req_t request, fuse_ino_t, fuse_file_info*) { fuse_reply_err(request, 0); }
void OnFsync(fuse_req_t request, fuse_ino_t, int, fuse_file_info*) { fuse_reply_err(request, 0); }

// The session's reads of /dev/fuse: FUSE_INIT tells whether the kernel offers rings.
ssize_t DeviceRead(int fd, void* buffer, size_t length, void* userdata) {
    const ssize_t got = read(fd, buffer, length);
    constexpr size_t kInitSeen = sizeof(fuse_ring::InHeader) + fuse_ring::kInitInFlags2Offset + sizeof(uint32_t);
    if (got >= static_cast<ssize_t>(kInitSeen)) {
        fuse_ring::InHeader in;
        std::memcpy(&in, buffer, sizeof(in));
        if (in.opcode == fuse_ring::kOpcodeInit) {
            auto& state = *static_cast<FuseDiskDoor::State*>(userdata);
            const auto* argument = static_cast<const uint8_t*>(buffer) + sizeof(in);
            uint32_t flags = 0;
            uint32_t flags2 = 0;
            std::memcpy(&flags, argument + fuse_ring::kInitInFlagsOffset, sizeof(flags));
            std::memcpy(&flags2, argument + fuse_ring::kInitInFlags2Offset, sizeof(flags2));
            state.kernelOffersRings = (flags & fuse_ring::kInitFlagsExtended) && (flags2 & fuse_ring::kOverIoUringFlags2);
            state.initUnique = in.unique;
        }
    }
    return got;
}

// The answer to FUSE_INIT, asking for rings when the kernel offered them.
ssize_t AnswerInit(FuseDiskDoor::State& state, int fd, const iovec* parts, int count, int32_t error) {
    constexpr size_t kInitOutSeen = fuse_ring::kInitOutFlags2Offset + sizeof(uint32_t);
    const bool askRings = state.ringsWanted && state.kernelOffersRings && error == 0 && count == 2 &&
                          parts[1].iov_len >= kInitOutSeen;
    std::vector<uint8_t> answer;
    iovec asked[2];
    if (askRings) {
        const auto* bytes = static_cast<const uint8_t*>(parts[1].iov_base);
        answer.assign(bytes, bytes + parts[1].iov_len);
        uint32_t flags = 0;
        uint32_t flags2 = 0;
        std::memcpy(&flags, answer.data() + fuse_ring::kInitOutFlagsOffset, sizeof(flags));
        std::memcpy(&flags2, answer.data() + fuse_ring::kInitOutFlags2Offset, sizeof(flags2));
        flags |= fuse_ring::kInitFlagsExtended;
        flags2 |= fuse_ring::kOverIoUringFlags2;
        std::memcpy(answer.data() + fuse_ring::kInitOutFlagsOffset, &flags, sizeof(flags));
        std::memcpy(answer.data() + fuse_ring::kInitOutFlags2Offset, &flags2, sizeof(flags2));
        asked[0] = parts[0];
        asked[1] = {answer.data(), answer.size()};
    }
    const ssize_t written = writev(fd, askRings ? asked : parts, count);
    const int writeError = errno;
    {
        std::lock_guard guard(state.initLock);
        state.initDone = true;
        state.initAskedRings = askRings && written >= 0;
    }
    state.initAnswered.notify_all();
    errno = writeError;
    return written;
}

// The session's writes of answers: those of ring requests go to their slots.
ssize_t DeviceWritev(int fd, iovec* parts, int count, void* userdata) {
    auto& state = *static_cast<FuseDiskDoor::State*>(userdata);
    ssize_t total = 0;
    for (int part = 0; part < count; ++part) total += static_cast<ssize_t>(parts[part].iov_len);
    if (FuseRingQueues* rings = state.rings.load(std::memory_order_acquire); rings != nullptr && rings->Answer(parts, count)) {
        return total;
    }
    fuse_ring::OutHeader out{};
    if (count >= 1 && parts[0].iov_len >= sizeof(out)) std::memcpy(&out, parts[0].iov_base, sizeof(out));
    if (out.unique != 0 && out.unique == state.initUnique.load()) return AnswerInit(state, fd, parts, count, out.error);
    return writev(fd, parts, count);
}

const fuse_custom_io kDeviceIo = [] {
    fuse_custom_io io{};
    io.read = DeviceRead;
    io.writev = DeviceWritev;
    return io;
}();

const fuse_lowlevel_ops kOperations = [] {
    fuse_lowlevel_ops ops{};
    ops.init = OnInit;
    ops.lookup = OnLookup;
    ops.getattr = OnGetAttr;
    ops.setattr = OnSetAttr;
    ops.readdir = OnReadDir;
    ops.open = OnOpen;
    ops.release = OnRelease;
    ops.read = OnRead;
    ops.write = OnWrite;
    ops.flush = OnFlush;
    ops.fsync = OnFsync;
    return ops;
}();

}  // namespace

std::string FuseDiskDoor::RingsUnavailableReason() {
    std::ifstream parameter(kEnableRingsParameter);
    std::string value;
    if (!parameter) return "this kernel has no FUSE over io_uring (no " + std::string(kEnableRingsParameter) + ")";
    if (!std::getline(parameter, value) || (value != "Y" && value != "1")) {
        return std::string(kEnableRingsParameter) + " is off";
    }
    return "";
}

namespace {

// Mounts the door as libfuse would for root, on a /dev/fuse descriptor of our own that
// the session then reads and writes through kDeviceIo. Returns 0 or a negative errno.
int MountWithOwnDevice(FuseDiskDoor::State& state, const std::string& mountPoint) {
    const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -errno;
    const std::string options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=" + std::to_string(getuid()) +
                                ",group_id=" + std::to_string(getgid()) +
                                ",max_read=" + std::to_string(FuseDiskDoor::kMaxTransfer);
    if (mount("nimbrel", mountPoint.c_str(), "fuse.nimbrel", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        const int error = errno;
        close(fd);
        return -error;
    }
    // From here the session owns the descriptor and closes it when it is destroyed.
    if (fuse_session_custom_io(state.session, &kDeviceIo, fd) != 0) {
        umount2(mountPoint.c_str(), MNT_DETACH);
        close(fd);
        return -EIO;
    }
    state.mountedHere = true;
    return 0;
}

// Once the session has answered FUSE_INIT: the rings, if they were asked for.
void StartRings(FuseDiskDoor::State& state) {
    std::unique_lock guard(state.initLock);
    if (!state.initAnswered.wait_for(guard, kInitTimeout, [&] { return state.initDone; })) {
        state.transport = "/dev/fuse (the kernel's FUSE_INIT was not answered in time to set up io_uring)";
        return;
    }
    if (!state.initAskedRings) {
        state.transport = "/dev/fuse (the kernel did not offer FUSE over io_uring on this mount)";
        return;
    }
    guard.unlock();
    fuse_session* session = state.session;
    FuseRingQueues::Limits limits;
    limits.slotsPerQueue = FuseDiskDoor::kRingSlotsPerQueue;
    limits.payloadCapacity = FuseDiskDoor::kMaxTransfer;
    std::string why;
    const int failure = FuseRingQueues::Start(
        fuse_session_fd(session), limits,
        [session](uint8_t* request, size_t length) {
            fuse_buf buffer{};
            buffer.size = length;
            buffer.mem = request;
            fuse_session_process_buf(session, &buffer);
        },
        &state.ownedRings, &why);
    if (failure < 0) {
        state.transport = "/dev/fuse (an io_uring queue could not be set up: " + why + ")";
        return;
    }
    state.rings.store(state.ownedRings.get(), std::memory_order_release);
    state.ownedRings->Serve();
    state.transport = "io_uring, " + std::to_string(state.ownedRings->queueCount()) + " queues of " +
                      std::to_string(state.ownedRings->slotsPerQueue()) + " requests";
}

}  // namespace

int FuseDiskDoor::Start(const std::string& mountPoint, DoorBackend& backend,
                        std::unique_ptr<FuseDiskDoor>* door) {
    return Start(mountPoint, backend, Settings{}, door);
}

int FuseDiskDoor::Start(const std::string& mountPoint, DoorBackend& backend, const Settings& settings,
                        std::unique_ptr<FuseDiskDoor>* door) {
    static_assert(kMaxCombinedTransfer >= kMaxTransfer && kMaxTransfersInFlight > 0);
    auto state = std::make_unique<State>(backend);
    state->mountPoint = mountPoint;
    if (settings.rings == Rings::kWhenOffered) {
        const std::string unavailable = RingsUnavailableReason();
        state->ringsWanted = unavailable.empty();
        if (!unavailable.empty()) state->transport = "/dev/fuse (" + unavailable + ")";
    }

    const char* argv[] = {"nimbrel", "-o", "fsname=nimbrel,subtype=nimbrel", "-o",
                          "max_read=1048576"};
    fuse_args args = FUSE_ARGS_INIT(5, const_cast<char**>(argv));
    state->session = fuse_session_new(&args, &kOperations, sizeof(kOperations), state.get());
    fuse_opt_free_args(&args);  // the session may have copied the arguments into args
    if (state->session == nullptr) return -EINVAL;
    if (state->ringsWanted) {
        if (int failure = MountWithOwnDevice(*state, mountPoint); failure < 0) {
            fuse_session_destroy(state->session);
            return failure;
        }
    } else if (fuse_session_mount(state->session, mountPoint.c_str()) != 0) {
        fuse_session_destroy(state->session);
        return -EIO;
    }
    fuse_session* session = state->session;
    state->loop = std::thread([session] {
        fuse_loop_config* config = fuse_loop_cfg_create();
        fuse_loop_cfg_set_clone_fd(config, 1);
        fuse_loop_cfg_set_max_threads(config, kServingThreads);
        fuse_session_loop_mt(session, config);
        fuse_loop_cfg_destroy(config);
    });
    if (state->ringsWanted) StartRings(*state);
    door->reset(new FuseDiskDoor(std::move(state)));
    return 0;
}

FuseDiskDoor::FuseDiskDoor(std::unique_ptr<State> state) : state_(std::move(state)) {}

FuseDiskDoor::~FuseDiskDoor() {
    // Ending the session and unmounting makes the serving threads' reads of the
    // FUSE device fail, which ends the loop.
    fuse_session_exit(state_->session);
    if (state_->mountedHere) {
        umount2(state_->mountPoint.c_str(), MNT_DETACH);
    } else {
        fuse_session_unmount(state_->session);
    }
    if (state_->loop.joinable()) state_->loop.join();
    // Requests still under way on disks the kernel never released are answered from the
    // threads that complete them, into the session: it goes once they have all left.
    {
        std::unique_lock guard(state_->openLock);
        state_->requestLeft.wait(guard, [&] {
            return std::all_of(state_->openDisks.begin(), state_->openDisks.end(),
                               [](const auto& open) { return open.second->requestsInside == 0; });
        });
    }
    // Every answer has been given; the rings go before the descriptor they serve.
    state_->rings.store(nullptr);
    state_->ownedRings.reset();
    fuse_session_destroy(state_->session);
}

const std::string& FuseDiskDoor::mountPoint() const { return state_->mountPoint; }

std::string FuseDiskDoor::DiskPath(const std::string& name) const {
    return state_->mountPoint + "/" + name;
}

bool FuseDiskDoor::usesRings() const { return state_->rings.load() != nullptr; }

const std::string& FuseDiskDoor::transport() const { return state_->transport; }

uint64_t FuseDiskDoor::requestsOverRings() const {
    FuseRingQueues* rings = state_->rings.load();
    return rings != nullptr ? rings->requestsReceived() : 0;
}
