// The FUSE door's request combiner: a batch of reads and writes from the input, served
// at once from several threads while the disk holds the first transfer back, so that
// the rest wait and are joined. The disk makes its transfers in the calling thread or,
// as a volume device does, completes them on threads of its own. Every request is
// answered once; transfers stay inside the disk and the limit; writes to ranges no other
// request of the batch touches land, and reads of ranges no write of the batch touches
// see the disk as it was.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/doors/request_combiner.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr uint32_t kSector = 512;
constexpr uint64_t kDiskSize = 256 * kSector;
constexpr size_t kMostRequests = 8;

class MemoryDisk final : public DoorDisk {
public:
    MemoryDisk(uint32_t maxTransfer, bool completesElsewhere)
        : bytes_(kDiskSize), maxTransfer_(maxTransfer), completesElsewhere_(completesElsewhere) {
        for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<uint8_t>(i * 7 + i / kSector);
    }
    ~MemoryDisk() override {
        for (std::thread& completer : completers_) completer.join();
    }
    uint64_t Size() const override { return kDiskSize; }
    int Read(uint64_t offset, void* buffer, uint32_t length) override {
        Check(offset, length);
        std::lock_guard guard(bytesLock_);
        std::memcpy(buffer, bytes_.data() + offset, length);
        return 0;
    }
    int Write(uint64_t offset, const void* buffer, uint32_t length) override {
        Check(offset, length);
        std::lock_guard guard(bytesLock_);
        std::memcpy(bytes_.data() + offset, buffer, length);
        return 0;
    }
    void Start(bool write, uint64_t offset, void* buffer, uint32_t length, Done done) override {
        if (!completesElsewhere_) return DoorDisk::Start(write, offset, buffer, length, std::move(done));
        std::lock_guard guard(completersLock_);
        completers_.emplace_back([=, this, done = std::move(done)] {
            done(write ? Write(offset, buffer, length) : Read(offset, buffer, length));
        });
    }
    // Holds the first transfer until every request of the batch has arrived.
    void HoldFirstUntil(std::atomic<size_t>& arrived, size_t all) {
        arrived_ = &arrived;
        all_ = all;
    }
    std::vector<uint8_t> bytes_;

private:
    void Check(uint64_t offset, uint32_t length) {
        if (offset % kSector || length % kSector || length == 0 || length > maxTransfer_ || offset + length > kDiskSize) {
            abort();
        }
        if (arrived_ != nullptr && !held_.exchange(true)) {
            // Bounded: the other requests are already on their way to the combiner.
            for (int spin = 0; spin < 200 && *arrived_ < all_; ++spin) std::this_thread::yield();
        }
    }
    uint32_t maxTransfer_;
    const bool completesElsewhere_;
    std::mutex completersLock_;
    std::vector<std::thread> completers_;  // guarded by completersLock_
    std::mutex bytesLock_;                 // transfers may now run at once
    std::atomic<size_t>* arrived_ = nullptr;
    size_t all_ = 0;
    std::atomic<bool> held_{false};
};

class Request final : public DiskRequest {
public:
    Request(bool write, uint64_t offset, uint32_t length, const uint8_t* data, uint8_t* readInto)
        : DiskRequest(write, offset, length, data), readInto_(readInto) {}
    void Answer(int error, const uint8_t* bytes) override {
        if (answers_++ != 0 || error != 0) abort();
        if (!write()) std::memcpy(readInto_, bytes, length());
    }
    int answers_ = 0;

private:
    uint8_t* readInto_;
};

bool Overlap(uint64_t a, uint64_t aEnd, uint64_t b, uint64_t bEnd) { return a < bEnd && b < aEnd; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    RequestCombiner::Limits limits;
    limits.maxTransfer = (1 + input.Take<uint8_t>() % 16) * kSector;
    limits.maxInFlight = 1 + input.Take<uint8_t>() % 3;
    const size_t count = 1 + input.Take<uint8_t>() % kMostRequests;
    const bool completesElsewhere = input.Take<uint8_t>() & 1;

    struct Planned {
        bool write;
        uint64_t offset;
        uint32_t length;
        std::vector<uint8_t> bytes;  // a write's data, or room for a read
    };
    std::vector<Planned> planned;
    for (size_t i = 0; i < count; ++i) {
        Planned p;
        p.write = input.Take<uint8_t>() & 1;
        p.length = (1 + input.Take<uint8_t>() % (limits.maxTransfer / kSector)) * kSector;
        p.offset = input.Take<uint8_t>() % (kDiskSize / kSector - p.length / kSector + 1) * kSector;
        p.bytes.assign(p.length, static_cast<uint8_t>(0xA0 + i));
        planned.push_back(std::move(p));
    }

    MemoryDisk disk(limits.maxTransfer, completesElsewhere);
    const std::vector<uint8_t> before = disk.bytes_;
    std::atomic<size_t> arrived{0};
    disk.HoldFirstUntil(arrived, count);
    std::vector<std::unique_ptr<Request>> requests;
    for (Planned& p : planned) {
        requests.push_back(std::make_unique<Request>(p.write, p.offset, p.length, p.bytes.data(), p.bytes.data()));
    }
    {
        RequestCombiner combiner(disk, limits);
        std::vector<std::thread> threads;
        for (auto& request : requests) {
            threads.emplace_back([&, r = request.get()] {
                ++arrived;
                combiner.Serve(*r);
            });
        }
        for (std::thread& thread : threads) thread.join();
    }

    for (size_t i = 0; i < count; ++i) {
        if (requests[i]->answers_ != 1) abort();
        const Planned& p = planned[i];
        bool alone = true;     // no other request touches the range
        bool unwritten = true;  // no write of the batch touches it
        for (size_t j = 0; j < count; ++j) {
            if (j == i || !Overlap(p.offset, p.offset + p.length, planned[j].offset, planned[j].offset + planned[j].length)) {
                continue;
            }
            alone = false;
            if (planned[j].write) unwritten = false;
        }
        if (p.write && alone && std::memcmp(disk.bytes_.data() + p.offset, p.bytes.data(), p.length) != 0) abort();
        if (!p.write && unwritten && std::memcmp(before.data() + p.offset, p.bytes.data(), p.length) != 0) abort();
    }
    return 0;
}
