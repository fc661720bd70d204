// The FUSE door: each disk of a backend appears as a regular file <mount point>/<name>
// of the disk's size, so that a loop device can be attached to it and the disk becomes
// a Linux block device.
//
// Goals: every read and write of a disk file reaches the backend uncached (direct I/O:
// no page cache between the loop device and the disk), with requests as large as the
// kernel allows (1 MiB), served by several threads so that different disks, and the
// read-ahead of one disk, proceed in parallel. Reads (writes) of one disk that wait
// while it is busy with others are joined when their ranges follow on, and reach the
// backend as one larger transfer (request_combiner.h); each is answered only once that
// transfer has completed. Requests whose offset or length is not a multiple of 512
// are refused with EINVAL, as a disk would.
//
// The kernel's requests reach the door through /dev/fuse, one read per request and one
// write per answer, or, where the kernel offers it and the door is asked to, over
// io_uring (fuse_ring_queues.h): per-CPU queues of request slots, each answer committed
// together with fetching the slot's next request. Both ways serve the same operations
// with the same guarantees; the way is chosen when the door starts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One open disk, as the door sees it. Calls may come from several threads at once.
class DoorDisk {
public:
    virtual ~DoorDisk() = default;
    // The disk's size when it was opened; it does not change while it is open.
    virtual uint64_t Size() const = 0;
    // Both return 0 or a negative errno. Offsets and lengths are multiples of 512 and
    // lie inside the disk; a length is at most FuseDiskDoor::kMaxCombinedTransfer.
    virtual int Read(uint64_t offset, void* buffer, uint32_t length) = 0;
    virtual int Write(uint64_t offset, const void* buffer, uint32_t length) = 0;

    // Starts a read or write as Read and Write make it, and may return before it ends;
    // done runs exactly once with their result, in whichever thread completes the transfer
    // (possibly this one, before Start returns). buffer stays valid until then. A disk
    // that cannot overlap its transfers makes them here.
    using Done = std::function<void(int error)>;
    virtual void Start(bool write, uint64_t offset, void* buffer, uint32_t length, Done done) {
        done(write ? Write(offset, buffer, length) : Read(offset, buffer, length));
    }
};

// What the door serves.
class DoorBackend {
public:
    struct DiskInfo {
        uint64_t size = 0;
        bool writable = false;
    };

    virtual ~DoorBackend() = default;
    // The names of the disks present now.
    virtual std::vector<std::string> ListDisks() = 0;
    // False when there is no such disk (or it holds no media).
    virtual bool QueryDisk(const std::string& name, DiskInfo* info) = 0;
    // Returns 0 and the disk, or a negative errno.
    virtual int OpenDisk(const std::string& name, bool forWriting, std::unique_ptr<DoorDisk>* disk) = 0;
};

class FuseDiskDoor {
public:
    // Whether requests may come over io_uring.
    enum class Rings {
        kOff,          // always through /dev/fuse
        kWhenOffered,  // over io_uring when the kernel offers it, else through /dev/fuse
    };
    struct Settings {
        Rings rings = Rings::kOff;
    };

    // Mounts the door on mountPoint (an existing empty directory) and starts serving.
    // Returns 0 or a negative errno; on failure nothing is left mounted. A ring that
    // cannot be set up is no failure: the door then serves through /dev/fuse.
    static int Start(const std::string& mountPoint, DoorBackend& backend,
                     std::unique_ptr<FuseDiskDoor>* door);
    static int Start(const std::string& mountPoint, DoorBackend& backend, const Settings& settings,
                     std::unique_ptr<FuseDiskDoor>* door);

    // Why io_uring cannot carry the door's requests on this machine now, or "" when the
    // kernel offers it (the fuse module's enable_uring parameter is on).
    static std::string RingsUnavailableReason();

    // Unmounts and waits for the serving threads and for the requests still under way.
    ~FuseDiskDoor();

    FuseDiskDoor(const FuseDiskDoor&) = delete;
    FuseDiskDoor& operator=(const FuseDiskDoor&) = delete;

    const std::string& mountPoint() const;
    std::string DiskPath(const std::string& name) const;
    // Whether requests come over io_uring, and how the door receives them, with the
    // reason when io_uring was wanted but is not used: one line for a log.
    bool usesRings() const;
    const std::string& transport() const;
    // Requests received over io_uring so far.
    uint64_t requestsOverRings() const;

    // The largest read or write the door asks the kernel to send in one request.
    static constexpr uint32_t kMaxTransfer = 1024 * 1024;
    // Adjacent reads (writes) of a disk that wait while it is busy reach it as one
    // transfer of up to this many bytes (request_combiner.h), with at most
    // kMaxTransfersInFlight transfers of one disk under way at once: as many as a volume
    // device overlaps (its transfer workers). More would only queue at the device, where
    // neighbours are no longer joined.
    static constexpr uint32_t kMaxCombinedTransfer = 4 * 1024 * 1024;
    static constexpr unsigned kMaxTransfersInFlight = 16;
    // Requests the kernel keeps in flight to the door at once, over all disks, and the
    // threads that receive them. A thread hands its request over and goes back for the
    // next, unless the disk makes its transfers in the calling thread: then each
    // transfer under way holds one.
    static constexpr unsigned kMaxBackgroundRequests = 64;
    static constexpr unsigned kServingThreads = 48;
    // Request slots of each per-CPU queue over io_uring. A queue serves the requests
    // issued on its CPU; the loop device's async requests of a disk mostly come from one,
    // so a queue has room for all transfers of a disk in flight and their neighbours.
    static constexpr unsigned kRingSlotsPerQueue = 32;

    struct State;

private:
    explicit FuseDiskDoor(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
