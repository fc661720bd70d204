// The transfers of one device that run beside its thread.
//
// The device's thread stays the one writer of the volume's state: it takes the requests
// off its queue in order, allocates chunks, mounts and unmounts. A read, or a write into
// chunks already allocated (allocated by the thread just before, for a write into new
// ones), changes none of that state; the thread looks up where its pieces are stored and
// hands it to one of a few workers, which encrypt or decrypt and move the bytes while the
// thread goes on with the next request. Requests that wait for the disk then overlap,
// and the cipher work spreads over the machine's cores. (A small transfer with no request
// queued behind it the thread carries out itself: see volume_thread.cpp.)
//
// Order: before the thread serves or hands over a read or write, it waits for every
// transfer under way whose volume bytes overlap the request's, so a later request never
// overtakes an earlier one that touches the same bytes. Before anything else (mount,
// unmount, the other controls) and before the thread ends, it waits for all of them.
//
// A small pool of threads rather than an io_uring: the engine moves bytes through the
// synchronous backing-store interface (a file handle of the kernel layer, or a file), which
// the workers keep using as it is, and they also share the encryption, a large part of the
// cost of each request, which an io_uring would leave on the device's one thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "driver/engine/buffer_allocator.h"

class ConcurrentTransfers {
public:
    // A job: carries out one transfer with the worker's own temporary memory, and
    // completes its request.
    using Job = std::function<void(BufferAllocator& buffers)>;

    // Workers are started as transfers need them, up to maxWorkers.
    explicit ConcurrentTransfers(unsigned maxWorkers);
    // Waits for every transfer, then ends the workers (Stop).
    ~ConcurrentTransfers();
    ConcurrentTransfers(const ConcurrentTransfers&) = delete;
    ConcurrentTransfers& operator=(const ConcurrentTransfers&) = delete;

    // Takes job and runs it on a worker. The volume bytes [begin, end) count as under way
    // from now until the job has returned. False, with job left to the caller and nothing
    // started, when there is no worker and none can be started (the system has no thread
    // to give): the caller then does the job itself.
    // Called by the device's thread only.
    bool Start(uint64_t begin, uint64_t end, Job& job);

    // Returns once no transfer under way overlaps [begin, end).
    void WaitForOverlapping(uint64_t begin, uint64_t end);
    // Returns once no transfer is under way.
    void WaitForAll();
    // Waits for every transfer and ends the workers; nothing may be started afterwards.
    void Stop();

private:
    struct Queued {
        std::pair<uint64_t, uint64_t> range;
        Job job;
    };

    void Work();
    bool OverlapsUnderWay(uint64_t begin, uint64_t end) const;  // called with lock_ held

    const unsigned maxWorkers_;
    // Taken on its own: never with the device's RequestLock or MountLock held, and not
    // while a job runs (the lock order of a device: volume_device_extension.h).
    std::mutex lock_;
    std::condition_variable workQueued_;  // a job was queued, or the workers are to end
    std::condition_variable jobDone_;
    std::deque<Queued> queued_;                             // guarded by lock_; oldest first
    std::vector<std::pair<uint64_t, uint64_t>> underWay_;   // guarded by lock_; queued or running
    unsigned idleWorkers_ = 0;                              // guarded by lock_
    bool ending_ = false;                                   // guarded by lock_
    std::vector<std::thread> workers_;                      // changed by the device's thread only
};
