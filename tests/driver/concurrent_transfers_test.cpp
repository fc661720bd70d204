/*
 * Tests ConcurrentTransfers, which runs jobs on half-open byte ranges on a bounded number of
 * workers. WaitForOverlapping blocks only while a running job's range overlaps the given one, and
 * WaitForAll and destruction wait for every job. The Gate class holds each job until the test
 * opens it, recording start and finish order and the most jobs running at once, so the tests can
 * observe what runs together.
 */
#include "driver/kernel/concurrent_transfers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Jobs that wait at a gate until the test opens it, counting how many run at once.
class Gate {
public:
    // Each job records its start and raises the running count and its maximum under the lock. It
    // then wakes WaitForStarted and blocks on the same condition variable until Open.
    ConcurrentTransfers::Job Job(int id) {
        return [this, id](BufferAllocator&) {
            std::unique_lock guard(lock_);
            started_.push_back(id);
            mostAtOnce_ = std::max(mostAtOnce_, ++running_);
            changed_.notify_all();
            changed_.wait(guard, [&] { return open_; });
            --running_;
            finished_.push_back(id);
        };
    }
    void Open() {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    void WaitForStarted(size_t count) {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return started_.size() >= count; });
    }
    std::vector<int> Finished() {
        std::lock_guard guard(lock_);
        return finished_;
    }
    int MostAtOnce() {
        std::lock_guard guard(lock_);
        return mostAtOnce_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    int running_ = 0;
    int mostAtOnce_ = 0;
    std::vector<int> started_;
    std::vector<int> finished_;
};

// Ranges are half-open: [0, 4096) and [8192, 12288) hold both jobs at once.
TEST(ConcurrentTransfersTest, DisjointTransfersRunTogetherAndOverlappingOnesAreWaitedFor) {
    Gate gate;
    ConcurrentTransfers transfers(4);
    ConcurrentTransfers::Job first = gate.Job(1);
    ConcurrentTransfers::Job second = gate.Job(2);
    ASSERT_TRUE(transfers.Start(0, 4096, first));
    ASSERT_TRUE(transfers.Start(8192, 12288, second));
    gate.WaitForStarted(2);  // both held at once

    // [4096, 8192) touches neither; [4095, 4097) touches the first.
    transfers.WaitForOverlapping(4096, 8192);
    // Set only after WaitForOverlapping returns, so it stays false while job 1, which holds byte
    // 4095, is still blocked at the gate.
    std::atomic<bool> waited{false};
    std::thread overlapping([&] {
        transfers.WaitForOverlapping(4095, 4097);
        waited = true;
    });
    // Gives the thread time to return early if the overlap check were missed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waited) << "returned while an overlapping transfer was under way";
    gate.Open();
    overlapping.join();
    // The overlapping wait has returned, so at least the job it overlapped must have finished.
    EXPECT_FALSE(gate.Finished().empty());
    transfers.WaitForAll();
    EXPECT_EQ(gate.Finished().size(), 2u);
}

// Eight disjoint ranges never wait for each other, so only the limit of 3 keeps them from all
// running at once.
TEST(ConcurrentTransfersTest, NoMoreWorkersThanTheLimitAndStopWaitsForEveryJob) {
    Gate gate;
    auto transfers = std::make_unique<ConcurrentTransfers>(3);
    for (int id = 0; id < 8; ++id) {
        ConcurrentTransfers::Job job = gate.Job(id);
        ASSERT_TRUE(transfers->Start(id * 4096, (id + 1) * 4096, job));
    }
    gate.WaitForStarted(3);
    // A wait long enough for a fourth job to start if the limit allowed it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(gate.MostAtOnce(), 3);
    gate.Open();
    // Destroying the object stops it, and it waits for all eight jobs, including five that were
    // only queued when the gate opened.
    transfers.reset();  // stops: every queued job has run by then
    EXPECT_EQ(gate.Finished().size(), 8u);
}

}  // namespace
