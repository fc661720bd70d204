#include "driver/kernel/concurrent_transfers.h"

#include <algorithm>
#include <system_error>

#include "driver/engine/pooled_buffer_allocator.h"

ConcurrentTransfers::ConcurrentTransfers(unsigned maxWorkers) : maxWorkers_(std::max(1u, maxWorkers)) {}

ConcurrentTransfers::~ConcurrentTransfers() { Stop(); }

bool ConcurrentTransfers::Start(uint64_t begin, uint64_t end, Job& job) {
    {
        std::lock_guard guard(lock_);
        // One more worker when every idle one already has a job waiting for it.
        if (queued_.size() + 1 > idleWorkers_ && workers_.size() < maxWorkers_) {
            try {
                workers_.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                if (workers_.empty()) return false;  // the ones there are will get to it
            }
        }
        underWay_.emplace_back(begin, end);
        queued_.push_back({{begin, end}, std::move(job)});
    }
    workQueued_.notify_one();
    return true;
}

bool ConcurrentTransfers::OverlapsUnderWay(uint64_t begin, uint64_t end) const {
    return std::any_of(underWay_.begin(), underWay_.end(),
                       [&](const auto& range) { return begin < range.second && range.first < end; });
}

void ConcurrentTransfers::WaitForOverlapping(uint64_t begin, uint64_t end) {
    std::unique_lock guard(lock_);
    jobDone_.wait(guard, [&] { return !OverlapsUnderWay(begin, end); });
}

void ConcurrentTransfers::WaitForAll() {
    std::unique_lock guard(lock_);
    jobDone_.wait(guard, [&] { return underWay_.empty(); });
}

void ConcurrentTransfers::Stop() {
    {
        std::unique_lock guard(lock_);
        jobDone_.wait(guard, [&] { return underWay_.empty(); });
        ending_ = true;
    }
    workQueued_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
}

void ConcurrentTransfers::Work() {
    // Each worker keeps its own buffers: a pool serves one thread only.
    PooledBufferAllocator buffers;
    std::unique_lock guard(lock_);
    for (;;) {
        ++idleWorkers_;
        workQueued_.wait(guard, [&] { return ending_ || !queued_.empty(); });
        --idleWorkers_;
        if (queued_.empty()) return;  // ending, and nothing left to do
        Queued next = std::move(queued_.front());
        queued_.pop_front();
        guard.unlock();
        next.job(buffers);
        next.job = nullptr;  // whatever the job holds goes before its range is free again
        guard.lock();
        underWay_.erase(std::find(underWay_.begin(), underWay_.end(), next.range));
        jobDone_.notify_all();
    }
}
