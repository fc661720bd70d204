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
// Requests are handed over and answered later, from the thread that completes the
// transfer carrying them, so that the thread that received a request goes back for the
// next one at once. Every request is answered only after the transfer that carries it
// has completed, with that transfer's outcome. Requests are never split, only joined
// with neighbours of the same kind whose ranges follow on without overlap; at most a
// fixed number of transfers of one disk are under way at once, the oldest waiting
// request always leads the next one, and no transfer starts while one that shares bytes
// with it is under way, so overlapping requests reach the disk in the order they came.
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

    // Called once, from the thread that completed the transfer: error is 0 or a negative
    // errno; for a read that succeeded, bytes holds the data (valid during the call). The
    // combiner does not touch the request after this call begins.
    virtual void Answer(int error, const uint8_t* bytes) = 0;

    bool write() const { return write_; }
    uint64_t offset() const { return offset_; }
    uint32_t length() const { return length_; }
    uint64_t end() const { return offset_ + length_; }
    const uint8_t* data() const { return data_; }

private:
    const bool write_;
    const uint64_t offset_;
    const uint32_t length_;
    const uint8_t* const data_;  // a write's bytes, valid until it is answered
};

class RequestCombiner {
public:
    struct Limits {
        uint32_t maxTransfer = 4 * 1024 * 1024;  // bytes one combined transfer may hold
        unsigned maxInFlight = 2;                 // transfers under way at once
    };

    RequestCombiner(DoorDisk& disk, const Limits& limits);
    // Waits until no call is running inside the combiner. Every request handed over must
    // have been answered before.
    ~RequestCombiner();
    RequestCombiner(const RequestCombiner&) = delete;
    RequestCombiner& operator=(const RequestCombiner&) = delete;

    // Hands over one request (offset and length checked by the caller, length at most
    // maxTransfer), which stays valid until it is answered. Returns without waiting for
    // it, though a disk that transfers in the calling thread makes the transfers it
    // starts here, its own and those of requests that waited. Called from many threads.
    void Submit(DiskRequest& request);
    // Submits one request and returns once it has been answered.
    void Serve(DiskRequest& request);

    // Requests waiting for a transfer to carry them.
    size_t Waiting();

private:
    struct FreeTransferBuffer {
        size_t capacity;  // no initializer, so that an empty Buffer can be a member below
        void operator()(uint8_t* memory) const;
    };
    using Buffer = std::unique_ptr<uint8_t, FreeTransferBuffer>;

    // A transfer under way: the requests it carries, in ascending order of offset.
    struct Transfer {
        std::vector<DiskRequest*> run;
        std::pair<uint64_t, uint64_t> range;  // [begin, end) on the disk
        Buffer buffer;                         // none for a write from its request's bytes
    };

    // The oldest waiting request may lead a transfer now. Called with lock_ held.
    bool MayLead(const DiskRequest& request) const;
    // Starts a transfer for every waiting request that may lead one, oldest first.
    // Called with lock_ held; releases it while transfers start.
    void StartReady(std::unique_lock<std::mutex>& guard);
    // Takes the leader and the waiting requests that join it off the queue, in
    // ascending order of offset. Called with lock_ held.
    std::vector<DiskRequest*> TakeRun(DiskRequest& leader);
    // Hands a transfer to the disk; Finish follows when it ends.
    void Start(std::unique_ptr<Transfer> transfer);
    // Answers the requests of an ended transfer and starts what waited for it.
    void Finish(std::unique_ptr<Transfer> transfer, int error);

    DoorDisk& disk_;
    const Limits limits_;
    std::mutex lock_;
    std::deque<DiskRequest*> waiting_;  // guarded by lock_; oldest first
    // The byte ranges of the transfers under way, [begin, end); guarded by lock_.
    std::vector<std::pair<uint64_t, uint64_t>> inFlightRanges_;
    std::vector<Buffer> spareBuffers_;  // guarded by lock_
    // Calls of Submit and Finish running; guarded by lock_. The destructor waits for 0:
    // the last answer may let the owner destroy the combiner while such a call ends.
    unsigned callsInside_ = 0;
    std::condition_variable callsLeft_;
};
