/*
 * Tests RequestCombiner, which takes disk requests from many threads, lets a bounded number of
 * transfers run at once and joins waiting neighbours of one kind into single transfers. FakeDisk
 * logs each transfer as it arrives, can hold transfers at a gate so later requests pile up in the
 * combiner, and can fail them. RecordingRequest notes each answer and whether the disk had
 * finished the transfer carrying it. QueueBehindHeldWrite closes the gate, fills the single
 * in-flight slot with a distant write and adds requests one at a time, so the waiting order is
 * fixed; Finish opens the gate and joins every thread. Later tests cover several transfers in
 * flight, the asynchronous Submit path and a random stress run.
 */
#include "platform/kernel/doors/request_combiner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kKiB = 1024;
// 64 MiB, room for the held write at 32 MiB and the stress test's eight regions of 1 MiB.
constexpr uint64_t kDiskSize = 64 * 1024 * kKiB;

// A disk in memory that logs its transfers, can hold them at a gate until the test
// opens it, and can fail them.
class FakeDisk final : public DoorDisk {
public:
    struct Transfer {
        bool write;
        uint64_t offset;
        uint32_t length;
    };

    FakeDisk() : bytes_(kDiskSize, 0) {}

    uint64_t Size() const override { return kDiskSize; }
    // Reads and writes share Move, which logs, holds and copies under one lock.
    int Read(uint64_t offset, void* buffer, uint32_t length) override {
        return Move(false, offset, static_cast<uint8_t*>(buffer), length);
    }
    int Write(uint64_t offset, const void* buffer, uint32_t length) override {
        return Move(true, offset, static_cast<uint8_t*>(const_cast<void*>(buffer)), length);
    }

    // While the gate is closed, each arriving transfer waits inside Move and keeps its in-flight
    // slot taken.
    void CloseGate() {
        std::lock_guard guard(lock_);
        gateOpen_ = false;
    }
    void OpenGate() {
        {
            std::lock_guard guard(lock_);
            gateOpen_ = true;
        }
        changed_.notify_all();
    }
    // Waits until count transfers have reached the disk (held at the gate or done).
    void WaitForArrivals(size_t count) {
        // Counts arrivals, not completions, so a transfer still held at the gate counts.
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return arrivals_ >= count; });
    }
    // Stays set: every transfer from then on, including those already held at the gate, returns
    // this error instead of copying.
    void FailWith(int error) {
        std::lock_guard guard(lock_);
        error_ = error;
    }

    std::vector<Transfer> Transfers() {
        std::lock_guard guard(lock_);
        return transfers_;
    }
    // Completed transfers whose range holds [offset, offset + length).
    bool Completed(uint64_t offset, uint32_t length) {
        std::lock_guard guard(lock_);
        // A request counts as completed once any finished transfer covers its range, so one
        // combined transfer covers every request it carried.
        return std::any_of(completed_.begin(), completed_.end(), [&](const Transfer& done) {
            return done.offset <= offset && offset + length <= done.offset + done.length;
        });
    }
    std::vector<uint8_t> Contents(uint64_t offset, uint32_t length) {
        std::lock_guard guard(lock_);
        return {bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                bytes_.begin() + static_cast<std::ptrdiff_t>(offset + length)};
    }
    void Fill(uint64_t offset, const std::vector<uint8_t>& data) {
        std::lock_guard guard(lock_);
        std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    unsigned MostAtOnce() {
        std::lock_guard guard(lock_);
        return mostAtOnce_;
    }

private:
    // Logs the transfer and counts it as arrived and under way before waiting at the gate, so
    // tests see it arrive while it is held. The wait releases the lock, letting other transfers
    // arrive meanwhile.
    int Move(bool write, uint64_t offset, uint8_t* buffer, uint32_t length) {
        std::unique_lock guard(lock_);
        transfers_.push_back({write, offset, length});
        ++arrivals_;
        // Highest number of transfers inside Move at once, which the stress test compares with
        // maxInFlight.
        mostAtOnce_ = std::max(mostAtOnce_, ++underWay_);
        changed_.notify_all();
        changed_.wait(guard, [&] { return gateOpen_; });
        --underWay_;
        // A failed transfer copies nothing and is never added to completed_.
        if (error_ != 0) return error_;
        if (write) {
            std::memcpy(bytes_.data() + offset, buffer, length);
        } else {
            std::memcpy(buffer, bytes_.data() + offset, length);
        }
        completed_.push_back({write, offset, length});
        return 0;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<uint8_t> bytes_;
    std::vector<Transfer> transfers_;
    std::vector<Transfer> completed_;
    size_t arrivals_ = 0;
    unsigned underWay_ = 0;
    unsigned mostAtOnce_ = 0;
    bool gateOpen_ = true;
    int error_ = 0;
};

// A request that records how it was answered, and whether the disk had completed
// the transfer carrying it by then.
class RecordingRequest final : public DiskRequest {
public:
    // Used for reads: the base class gets no data pointer, and data_ only sets the length.
    RecordingRequest(FakeDisk& disk, bool write, uint64_t offset, std::vector<uint8_t> data)
        : DiskRequest(write, offset, static_cast<uint32_t>(data.size()), nullptr), disk_(disk), data_(std::move(data)) {}
    static std::unique_ptr<RecordingRequest> Write(FakeDisk& disk, uint64_t offset, std::vector<uint8_t> data) {
        // Goes through the private write constructor, which make_unique cannot reach.
        return std::unique_ptr<RecordingRequest>(new RecordingRequest(disk, offset, std::move(data)));
    }
    static std::unique_ptr<RecordingRequest> Read(FakeDisk& disk, uint64_t offset, uint32_t length) {
        return std::make_unique<RecordingRequest>(disk, false, offset, std::vector<uint8_t>(length));
    }

    // answers counts calls, so a second answer shows up. A failed request counts as
    // completedFirst, having no data to wait for. Reads copy length() bytes only on success.
    void Answer(int error, const uint8_t* bytes) override {
        ++answers;
        this->error = error;
        completedFirst = disk_.Completed(offset(), length()) || error != 0;
        if (!write() && error == 0) answered.assign(bytes, bytes + length());
    }

    std::atomic<int> answers{0};
    // Starts at 1, distinct from 0 and the negative errors used here, to mark a request not yet
    // answered.
    int error = 1;  // not answered
    bool completedFirst = false;
    std::vector<uint8_t> answered;

private:
    // A write: the base class points at the vector's bytes, which moving it into
    // data_ leaves where they are.
    RecordingRequest(FakeDisk& disk, uint64_t offset, std::vector<uint8_t>&& data)
        : DiskRequest(true, offset, static_cast<uint32_t>(data.size()), data.data()), disk_(disk), data_(std::move(data)) {}

    FakeDisk& disk_;
    std::vector<uint8_t> data_;  // a write's bytes, which the base class points at
};

// Bytes vary with both position and 512-byte block, so a misplaced block differs from what is
// expected. With seed 1, byte 0 is 31 and byte 512 is 31 + 1 + 512 = 544, truncated to 32.
std::vector<uint8_t> Pattern(uint32_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i / 512 + i);
    return bytes;
}

// 4 KiB whose every KiB holds its number, counted from first.
std::vector<uint8_t> Pattern4KiB(uint8_t first) {
    // With first = 4, bytes 0 to 1023 hold 4, the next KiB holds 5, and so on up to 7.
    std::vector<uint8_t> bytes(4 * kKiB);
    for (uint32_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<uint8_t>(first + at / kKiB);
    return bytes;
}

// One transfer of at most 256 KiB in flight, so while the gate is closed every later request waits
// and can be combined.
class RequestCombinerTest : public ::testing::Test {
protected:
    // Serves each request on a thread of its own, as FUSE threads would.
    void ServeAsync(RecordingRequest* request) {
        // The thread keeps a raw pointer, so the request must outlive Finish.
        threads_.emplace_back([this, request] { combiner_->Serve(*request); });
    }
    // Holds the disk with a write of its own, then queues the others behind it.
    void QueueBehindHeldWrite(const std::vector<RecordingRequest*>& others) {
        // Closed before serving, so the held write stays in flight and occupies the only slot.
        disk_.CloseGate();
        const size_t arrived = disk_.Transfers().size();
        // A 4 KiB write at 32 MiB, far from every range the tests use, so it never joins them.
        held_.push_back(RecordingRequest::Write(disk_, 32 * 1024 * kKiB, Pattern(4 * kKiB, 99)));
        ServeAsync(held_.back().get());
        // Counts from the transfers already logged, because one test reuses the disk across cases.
        disk_.WaitForArrivals(arrived + 1);
        for (RecordingRequest* request : others) {
            // Waits until the combiner has queued each request before serving the next, so the
            // waiting order is the order given.
            const size_t before = combiner_->Waiting();
            ServeAsync(request);
            while (combiner_->Waiting() == before) std::this_thread::yield();
        }
    }
    // TearDown also runs this, so a failed assertion still releases the held threads; a second
    // call finds nothing to join.
    void Finish() {
        disk_.OpenGate();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }
    void TearDown() override { Finish(); }

    FakeDisk disk_;
    std::unique_ptr<RequestCombiner> combiner_ =
        std::make_unique<RequestCombiner>(disk_, RequestCombiner::Limits{256 * kKiB, 1});
    std::vector<std::unique_ptr<RecordingRequest>> held_;
    std::vector<std::thread> threads_;
};

// second, first and third cover [0, 160) KiB once sorted. After the held write as transfer 0, they
// go as transfer 1 of 64 + 64 + 32 = 160 KiB starting at 0, and every request is answered only
// after its data is on the disk.
TEST_F(RequestCombinerTest, AdjacentWaitingWritesGoAsOneTransferInOrder) {
    // Queued out of order: the run is put together by offset.
    auto second = RecordingRequest::Write(disk_, 64 * kKiB, Pattern(64 * kKiB, 2));
    auto first = RecordingRequest::Write(disk_, 0, Pattern(64 * kKiB, 1));
    auto third = RecordingRequest::Write(disk_, 128 * kKiB, Pattern(32 * kKiB, 3));
    QueueBehindHeldWrite({second.get(), first.get(), third.get()});
    Finish();

    const std::vector<FakeDisk::Transfer> transfers = disk_.Transfers();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_TRUE(transfers[1].write);
    EXPECT_EQ(transfers[1].offset, 0u);
    EXPECT_EQ(transfers[1].length, 160 * kKiB);
    for (RecordingRequest* request : {first.get(), second.get(), third.get(), held_[0].get()}) {
        EXPECT_EQ(request->answers, 1);
        EXPECT_EQ(request->error, 0);
        EXPECT_TRUE(request->completedFirst) << "answered before its data was on the disk";
    }
    EXPECT_EQ(disk_.Contents(0, 64 * kKiB), Pattern(64 * kKiB, 1));
    EXPECT_EQ(disk_.Contents(64 * kKiB, 64 * kKiB), Pattern(64 * kKiB, 2));
    EXPECT_EQ(disk_.Contents(128 * kKiB, 32 * kKiB), Pattern(32 * kKiB, 3));
}

TEST_F(RequestCombinerTest, AdjacentWaitingReadsAnswerEachItsOwnBytes) {
    // Reads of [0, 64) and [64, 192) KiB join into one 192 KiB read whose bytes are split back per
    // request.
    disk_.Fill(0, Pattern(192 * kKiB, 7));
    auto first = RecordingRequest::Read(disk_, 0, 64 * kKiB);
    auto second = RecordingRequest::Read(disk_, 64 * kKiB, 128 * kKiB);
    QueueBehindHeldWrite({first.get(), second.get()});
    Finish();

    const std::vector<FakeDisk::Transfer> transfers = disk_.Transfers();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_FALSE(transfers[1].write);
    EXPECT_EQ(transfers[1].length, 192 * kKiB);
    const std::vector<uint8_t> expected = Pattern(192 * kKiB, 7);
    EXPECT_EQ(first->error, 0);
    EXPECT_EQ(second->error, 0);
    EXPECT_TRUE(std::equal(first->answered.begin(), first->answered.end(), expected.begin()));
    EXPECT_TRUE(std::equal(second->answered.begin(), second->answered.end(), expected.begin() + 64 * kKiB));
}

// Each case must add three transfers: the held write, the leader, and the other on its own. A read
// beside a write differs in kind, 68 KiB leaves a 4 KiB gap, 32 KiB overlaps, and 64 + 256 KiB
// exceeds the 256 KiB limit.
TEST_F(RequestCombinerTest, OnlyNeighboursOfTheSameKindWithinTheLimitJoin) {
    struct Case {
        const char* what;
        bool write;
        uint64_t offset;
        uint32_t length;
    };
    // The leader is a write of [0, 64 KiB); each case waits beside it on its own.
    const Case cases[] = {
        {"a read next to a write", false, 64 * kKiB, 64 * kKiB},
        {"a gap between them", true, 68 * kKiB, 64 * kKiB},
        {"overlapping ranges", true, 32 * kKiB, 64 * kKiB},
        {"beyond the largest transfer", true, 64 * kKiB, 256 * kKiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh requests for each case, while the fixture's disk and combiner are reused, so
        // counts are taken relative to before.
        auto leader = RecordingRequest::Write(disk_, 0, Pattern(64 * kKiB, 1));
        auto other = c.write ? RecordingRequest::Write(disk_, c.offset, Pattern(c.length, 2))
                             : RecordingRequest::Read(disk_, c.offset, c.length);
        const size_t before = disk_.Transfers().size();
        QueueBehindHeldWrite({leader.get(), other.get()});
        Finish();
        const std::vector<FakeDisk::Transfer> transfers = disk_.Transfers();
        ASSERT_EQ(transfers.size(), before + 3) << "the two were combined";
        EXPECT_EQ(leader->answers, 1);
        EXPECT_EQ(other->answers, 1);
    }
}

TEST_F(RequestCombinerTest, NewerWriteDoesNotOvertakeAnOlderOverlappingOne) {
    // The leader [0, 64) KiB waits first, then [96, 160) KiB, then [64, 128) KiB. The
    // last continues the leader's run, but joining it would put it on the disk before
    // the older write it overlaps.
    auto leader = RecordingRequest::Write(disk_, 0, Pattern(64 * kKiB, 1));
    auto older = RecordingRequest::Write(disk_, 96 * kKiB, Pattern(64 * kKiB, 2));
    auto newer = RecordingRequest::Write(disk_, 64 * kKiB, Pattern(64 * kKiB, 3));
    QueueBehindHeldWrite({leader.get(), older.get(), newer.get()});
    Finish();

    const std::vector<uint8_t> newerBytes = Pattern(64 * kKiB, 3);
    // [96, 128) KiB is where older and newer overlap; it must hold newer's second half, which
    // shows newer reached the disk after older.
    EXPECT_EQ(disk_.Contents(96 * kKiB, 32 * kKiB),
              std::vector<uint8_t>(newerBytes.begin() + 32 * kKiB, newerBytes.end()))
        << "the older write landed last";
    // The held write, leader, older and newer each go alone: four transfers.
    EXPECT_EQ(disk_.Transfers().size(), 4u);
    for (RecordingRequest* request : {leader.get(), older.get(), newer.get()}) EXPECT_EQ(request->answers, 1);
}

// first and second join into one write, and the adjacent read and nextRead from 512 KiB join into
// one read; with the held write that is three transfers. The error set while they wait reaches
// every request, the held one included.
TEST_F(RequestCombinerTest, FailedTransferFailsEveryRequestItCarried) {
    auto first = RecordingRequest::Write(disk_, 0, Pattern(64 * kKiB, 1));
    auto second = RecordingRequest::Write(disk_, 64 * kKiB, Pattern(64 * kKiB, 2));
    auto read = RecordingRequest::Read(disk_, 512 * kKiB, 64 * kKiB);
    auto nextRead = RecordingRequest::Read(disk_, 576 * kKiB, 64 * kKiB);
    QueueBehindHeldWrite({first.get(), second.get(), read.get(), nextRead.get()});
    disk_.FailWith(-EIO);
    Finish();

    ASSERT_EQ(disk_.Transfers().size(), 3u);
    for (RecordingRequest* request : {first.get(), second.get(), read.get(), nextRead.get(), held_[0].get()}) {
        EXPECT_EQ(request->answers, 1);
        EXPECT_EQ(request->error, -EIO);
    }
    EXPECT_TRUE(read->answered.empty());
}

// With four slots, a disjoint write goes to the disk beside the first at once, but a write
// overlapping the first must wait even though slots are free.
TEST(RequestCombinerInFlightTest, DisjointTransfersRunTogetherAndAnOverlappingOneWaitsItsTurn) {
    FakeDisk disk;
    RequestCombiner combiner(disk, RequestCombiner::Limits{256 * kKiB, 4});
    auto first = RecordingRequest::Write(disk, 0, Pattern(64 * kKiB, 1));
    auto disjoint = RecordingRequest::Write(disk, 128 * kKiB, Pattern(64 * kKiB, 2));
    auto overlapping = RecordingRequest::Write(disk, 32 * kKiB, Pattern(64 * kKiB, 3));
    std::vector<std::thread> threads;
    auto serve = [&](RecordingRequest* request) { threads.emplace_back([&, request] { combiner.Serve(*request); }); };

    disk.CloseGate();
    serve(first.get());
    disk.WaitForArrivals(1);
    serve(disjoint.get());
    disk.WaitForArrivals(2);  // both held at the disk at once
    serve(overlapping.get());
    // Queued, or (wrongly) gone to the disk at once.
    while (combiner.Waiting() == 0 && disk.Transfers().size() < 3) std::this_thread::yield();
    // The pause gives a transfer that started wrongly time to appear before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(disk.Transfers().size(), 2u) << "a write went to the disk beside an older one it overlaps";
    disk.OpenGate();
    for (std::thread& thread : threads) thread.join();

    const std::vector<FakeDisk::Transfer> transfers = disk.Transfers();
    ASSERT_EQ(transfers.size(), 3u);
    // The overlapping write went last, so its bytes cover [32, 96) KiB and the first's survive
    // only in [0, 32).
    EXPECT_EQ(transfers[2].offset, 32 * kKiB);
    const std::vector<uint8_t> firstBytes = Pattern(64 * kKiB, 1);
    EXPECT_EQ(disk.Contents(0, 32 * kKiB), std::vector<uint8_t>(firstBytes.begin(), firstBytes.begin() + 32 * kKiB));
    EXPECT_EQ(disk.Contents(32 * kKiB, 64 * kKiB), Pattern(64 * kKiB, 3)) << "the older write landed last";
    for (RecordingRequest* request : {first.get(), disjoint.get(), overlapping.get()}) {
        EXPECT_EQ(request->answers, 1);
        EXPECT_EQ(request->error, 0);
    }
}

// A disk that only starts transfers; the test ends each one, from a thread of its own.
class DeferredDisk final : public DoorDisk {
public:
    struct Started {
        bool write;
        uint64_t offset;
        uint8_t* buffer;
        uint32_t length;
        Done done;
    };
    uint64_t Size() const override { return kDiskSize; }
    // Read and Write report failure, so a successful answer in the test below can only come
    // through Start.
    int Read(uint64_t, void*, uint32_t) override { return -EIO; }
    int Write(uint64_t, const void*, uint32_t) override { return -EIO; }
    // Only records the transfer and its Done callback; nothing finishes until the test calls done.
    void Start(bool write, uint64_t offset, void* buffer, uint32_t length, Done done) override {
        std::lock_guard guard(lock_);
        started_.push_back({write, offset, static_cast<uint8_t*>(buffer), length, std::move(done)});
    }
    // Returns and clears the list, so each call sees only transfers started since the previous
    // one.
    std::vector<Started> TakeStarted() {
        std::lock_guard guard(lock_);
        return std::exchange(started_, {});
    }

private:
    std::mutex lock_;
    std::vector<Started> started_;
};

// Records the thread that answered.
class ThreadRecordingRequest final : public DiskRequest {
public:
    ThreadRecordingRequest(uint64_t offset, uint32_t length) : DiskRequest(false, offset, length, nullptr) {}
    // answeredOn records which thread delivered the answer.
    void Answer(int error, const uint8_t* bytes) override {
        this->error = error;
        answeredOn = std::this_thread::get_id();
        if (error == 0) answered.assign(bytes, bytes + length());
    }
    int error = 1;  // not answered
    std::thread::id answeredOn;
    std::vector<uint8_t> answered;
};

// With one slot, first starts at once and second and third wait. Calling done on another thread
// must answer first there and start [8, 16) KiB as one 8 KiB read; splitting its buffer gives
// second KiBs 0 to 3 and third KiBs 4 to 7 of the pattern.
TEST(RequestCombinerAsyncTest, SubmitReturnsAtOnceAndTheCompletingThreadAnswersAndStartsWhatWaited) {
    DeferredDisk disk;
    RequestCombiner combiner(disk, RequestCombiner::Limits{256 * kKiB, 1});
    ThreadRecordingRequest first(0, 4 * kKiB), second(8 * kKiB, 4 * kKiB), third(12 * kKiB, 4 * kKiB);
    for (ThreadRecordingRequest* request : {&first, &second, &third}) combiner.Submit(*request);

    std::vector<DeferredDisk::Started> started = disk.TakeStarted();
    ASSERT_EQ(started.size(), 1u) << "more than the limit started, or Submit waited";
    EXPECT_EQ(combiner.Waiting(), 2u);
    EXPECT_EQ(first.error, 1) << "answered before its transfer ended";

    // Ending the first transfer answers it there and starts the two that waited, joined.
    std::memset(started[0].buffer, 0x11, started[0].length);
    std::thread completer([&] { started[0].done(0); });
    const std::thread::id completerId = completer.get_id();
    completer.join();
    EXPECT_EQ(first.error, 0);
    EXPECT_EQ(first.answeredOn, completerId);
    EXPECT_EQ(first.answered, std::vector<uint8_t>(4 * kKiB, 0x11));

    started = disk.TakeStarted();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].offset, 8 * kKiB);
    EXPECT_EQ(started[0].length, 8 * kKiB);
    // Each KiB of the joined buffer holds its own number, 0 to 7.
    for (uint32_t at = 0; at < started[0].length; ++at) started[0].buffer[at] = static_cast<uint8_t>(at / kKiB);
    // Called on the test thread; second and third must already be answered when done returns.
    started[0].done(0);
    EXPECT_EQ(second.answered, Pattern4KiB(0));
    EXPECT_EQ(third.answered, Pattern4KiB(4));
    EXPECT_EQ(combiner.Waiting(), 0u);
    EXPECT_TRUE(disk.TakeStarted().empty());
}

// Eight threads each write and read 4 KiB-aligned ranges of 4 to 64 KiB in their own 1 MiB region
// and keep a model of it, so every read must match the model. Afterwards no more than two
// transfers were ever in flight, none exceeded 128 KiB, and nothing is left waiting.
TEST(RequestCombinerStressTest, EveryRequestAnsweredOnceWithinTheLimits) {
    FakeDisk disk;
    const RequestCombiner::Limits limits{128 * kKiB, 2};
    RequestCombiner combiner(disk, limits);
    constexpr int kThreads = 8;
    constexpr int kRequestsPerThread = 150;
    constexpr uint64_t kRegion = 1024 * kKiB;  // each thread writes and reads its own region

    std::atomic<int> wrongAnswers{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            std::vector<uint8_t> model(kRegion, 0);
            const uint64_t base = t * kRegion;
            for (int i = 0; i < kRequestsPerThread; ++i) {
                const uint32_t length = (1 + random() % 16) * 4 * kKiB;
                // Keeps at + length inside the region: for 64 KiB, at is one of (1024 - 64) / 4 =
                // 240 steps of 4 KiB, ending by 956 + 64 = 1020 KiB.
                const uint64_t at = (random() % ((kRegion - length) / (4 * kKiB))) * 4 * kKiB;
                if (random() % 2) {
                    std::vector<uint8_t> data = Pattern(length, static_cast<uint8_t>(i + t));
                    std::copy(data.begin(), data.end(), model.begin() + static_cast<std::ptrdiff_t>(at));
                    auto write = RecordingRequest::Write(disk, base + at, std::move(data));
                    // The checks below run right after Serve and expect the request already
                    // answered.
                    combiner.Serve(*write);
                    if (write->answers != 1 || write->error != 0 || !write->completedFirst) ++wrongAnswers;
                } else {
                    auto read = RecordingRequest::Read(disk, base + at, length);
                    combiner.Serve(*read);
                    if (read->answers != 1 || read->error != 0 ||
                        !std::equal(read->answered.begin(), read->answered.end(),
                                    model.begin() + static_cast<std::ptrdiff_t>(at))) {
                        ++wrongAnswers;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(wrongAnswers, 0);
    EXPECT_LE(disk.MostAtOnce(), limits.maxInFlight);
    for (const FakeDisk::Transfer& transfer : disk.Transfers()) EXPECT_LE(transfer.length, limits.maxTransfer);
    EXPECT_EQ(combiner.Waiting(), 0u);
}

}  // namespace
