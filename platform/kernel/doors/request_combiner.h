// Combines the reads and writes of one disk that wait at the same time into fewer,
// larger transfers.
//
// The loop device above a disk file keeps several requests of about 1 MiB in flight;
// a volume device allocates chunks one request at a time, each write on the disk before
// it completes. Requests that wait while the disk is busy cost nothing in parallelism
// when they are handed over together: adjacent waiting writes become one write, and
// adjacent waiting reads one read, so a volume allocates, writes through and syncs
// once per run instead of once per request.
//
// Every request is answered only after the transfer that carries it has completed,
// with that transfer's outcome. Requests are never split, only joined with neighbours
// of the same kind whose ranges follow on without overlap; at most a fixed number of
// transfers of one disk are under way at once, the oldest waiting request always
// leads the next one, and no transfer starts while one that shares bytes with it is
// under way, so overlapping requests reach the disk in the order they came.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/kernel/doors/fuse_disk_door.h"

// One read or write as it arrives at the door.
class DiskRequest {
public:
    DiskRequest(bool write, uint64_t offset, uint32_t length, const void* data)
        : write_(write), offset_(offset), length_(length), data_(static_cast<const uint8_t*>(data)) {}
    virtual ~DiskRequest() = default;

    // Called once, from the thread that made the transfer: error is 0 or a negative
    // errno; for a read that succeeded, bytes holds the data (valid during the call).
    virtual void Answer(int error, const uint8_t* bytes) = 0;

    bool write() const { return write_; }
    uint64_t offset() const { return offset_; }
    uint32_t length() const { return length_; }
    uint64_t end() const { return offset_ + length_; }
    const uint8_t* data() const { return data_; }

private:
    friend class RequestCombiner;
    const bool write_;
    const uint64_t offset_;
    const uint32_t length_;
    const uint8_t* const data_;  // a write's bytes, valid until it is answered
    bool answered_ = false;      // guarded by the combiner's lock
    // Wakes this request's thread alone: when it has been answered, or when it may lead.
    std::condition_variable wake_;
};

class RequestCombiner {
public:
    struct Limits {
        uint32_t maxTransfer = 4 * 1024 * 1024;  // bytes one combined transfer may hold
        unsigned maxInFlight = 2;                 // transfers under way at once
    };

    RequestCombiner(DoorDisk& disk, const Limits& limits);
    ~RequestCombiner();
    RequestCombiner(const RequestCombiner&) = delete;
    RequestCombiner& operator=(const RequestCombiner&) = delete;

    // Serves one request (offset and length checked by the caller, length at most
    // maxTransfer) and returns once it has been answered. Called from many threads.
    void Serve(DiskRequest& request);

    // Requests waiting for a transfer to carry them.
    size_t Waiting();

private:
    struct FreeTransferBuffer {
        size_t capacity = 0;
        void operator()(uint8_t* memory) const;
    };
    using Buffer = std::unique_ptr<uint8_t, FreeTransferBuffer>;

    // Takes the leader and the waiting requests that join it off the queue, in
    // ascending order of offset. Called with lock_ held.
    std::vector<DiskRequest*> TakeRun(DiskRequest& leader);
    // The oldest waiting request may lead a transfer now. Called with lock_ held.
    bool MayLead(const DiskRequest& request) const;
    // Wakes the oldest waiting request if it may lead. Called with lock_ held.
    void WakeNextLeader();
    // Moves a run through the disk and answers its requests; returns the buffer used.
    Buffer Transfer(const std::vector<DiskRequest*>& run, Buffer buffer);

    DoorDisk& disk_;
    const Limits limits_;
    std::mutex lock_;
    std::deque<DiskRequest*> waiting_;  // guarded by lock_; oldest first
    // The byte ranges of the transfers under way, [begin, end); guarded by lock_.
    std::vector<std::pair<uint64_t, uint64_t>> inFlightRanges_;
    std::vector<Buffer> spareBuffers_;  // guarded by lock_
};
