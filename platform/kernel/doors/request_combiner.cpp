#include "platform/kernel/doors/request_combiner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/kernel/transfer_buffers.h"

namespace {

bool Overlap(const DiskRequest& a, const DiskRequest& b) {
    return a.offset() < b.end() && b.offset() < a.end();
}

bool OverlapsAny(const DiskRequest& request, const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const auto& range) {
        return request.offset() < range.second && range.first < request.end();
    });
}

}  // namespace

void RequestCombiner::FreeTransferBuffer::operator()(uint8_t* memory) const {
    kernel::FreeTransferBuffer(memory, capacity);
}

RequestCombiner::RequestCombiner(DoorDisk& disk, const Limits& limits) : disk_(disk), limits_(limits) {}

RequestCombiner::~RequestCombiner() {
    std::unique_lock guard(lock_);
    callsLeft_.wait(guard, [&] { return callsInside_ == 0; });
}

void RequestCombiner::Submit(DiskRequest& request) {
    std::unique_lock guard(lock_);
    ++callsInside_;
    waiting_.push_back(&request);
    StartReady(guard);
    if (--callsInside_ == 0) callsLeft_.notify_all();  // under the lock: see callsInside_
}

void RequestCombiner::Serve(DiskRequest& request) {
    // Answers through to the request, then lets the waiting caller go.
    class Waited final : public DiskRequest {
    public:
        explicit Waited(DiskRequest& inner)
            : DiskRequest(inner.write(), inner.offset(), inner.length(), inner.data()), inner_(inner) {}
        void Answer(int error, const uint8_t* bytes) override {
            inner_.Answer(error, bytes);
            std::lock_guard guard(lock_);
            answered_ = true;
            answeredSignal_.notify_one();  // under the lock: the waiter then destroys this
        }
        void Wait() {
            std::unique_lock guard(lock_);
            answeredSignal_.wait(guard, [&] { return answered_; });
        }

    private:
        DiskRequest& inner_;
        std::mutex lock_;
        std::condition_variable answeredSignal_;
        bool answered_ = false;
    };
    Waited waited(request);
    Submit(waited);
    waited.Wait();
}

size_t RequestCombiner::Waiting() {
    std::lock_guard guard(lock_);
    return waiting_.size();
}

bool RequestCombiner::MayLead(const DiskRequest& request) const {
    // A request that shares bytes with a transfer under way waits for it, and everything
    // behind it waits too: the disk sees overlapping requests in the order they came.
    return inFlightRanges_.size() < limits_.maxInFlight && !OverlapsAny(request, inFlightRanges_);
}

void RequestCombiner::StartReady(std::unique_lock<std::mutex>& guard) {
    while (!waiting_.empty() && MayLead(*waiting_.front())) {
        auto transfer = std::make_unique<Transfer>();
        transfer->run = TakeRun(*waiting_.front());
        transfer->range = {transfer->run.front()->offset(), transfer->run.back()->end()};
        inFlightRanges_.push_back(transfer->range);
        if (!spareBuffers_.empty()) {
            transfer->buffer = std::move(spareBuffers_.back());
            spareBuffers_.pop_back();
        }
        guard.unlock();
        Start(std::move(transfer));
        guard.lock();
    }
}

std::vector<DiskRequest*> RequestCombiner::TakeRun(DiskRequest& leader) {
    waiting_.pop_front();  // the leader is the oldest
    std::vector<DiskRequest*> run{&leader};
    uint64_t begin = leader.offset();
    uint64_t end = leader.end();

    // A request may join when it continues the run at either end, is of the same
    // kind, fits, and overtakes no older waiting request whose range it shares.
    auto joins = [&](size_t index) {
        const DiskRequest& candidate = *waiting_[index];
        if (candidate.write() != leader.write()) return false;
        if (candidate.offset() != end && candidate.end() != begin) return false;
        if (end - begin + candidate.length() > limits_.maxTransfer) return false;
        if (OverlapsAny(candidate, inFlightRanges_)) return false;
        for (size_t older = 0; older < index; ++older) {
            if (Overlap(*waiting_[older], candidate)) return false;
        }
        return true;
    };
    for (bool grown = true; grown;) {
        grown = false;
        for (size_t index = 0; index < waiting_.size(); ++index) {
            if (!joins(index)) continue;
            DiskRequest* joined = waiting_[index];
            if (joined->offset() == end) {
                run.push_back(joined);
                end = joined->end();
            } else {
                run.insert(run.begin(), joined);
                begin = joined->offset();
            }
            waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(index));
            grown = true;
            break;
        }
    }
    return run;
}

void RequestCombiner::Start(std::unique_ptr<Transfer> transfer) {
    const std::vector<DiskRequest*>& run = transfer->run;
    const bool write = run.front()->write();
    const uint64_t begin = transfer->range.first;
    const auto length = static_cast<uint32_t>(transfer->range.second - begin);

    uint8_t* bytes = nullptr;
    if (write && run.size() == 1) {
        // A write on its own goes through from the request's bytes, without a copy.
        bytes = const_cast<uint8_t*>(run.front()->data());
    } else {
        if (!transfer->buffer) {
            // Aligned for unbuffered transfers below the disk, in huge pages where granted.
            const size_t capacity = kernel::TransferBufferCapacity(limits_.maxTransfer);
            transfer->buffer =
                Buffer(static_cast<uint8_t*>(kernel::AllocateTransferBuffer(capacity)), FreeTransferBuffer{capacity});
            if (!transfer->buffer) return Finish(std::move(transfer), -ENOMEM);
        }
        bytes = transfer->buffer.get();
        if (write) {
            for (const DiskRequest* request : run) {
                std::memcpy(bytes + (request->offset() - begin), request->data(), request->length());
            }
        }
    }
    Transfer* started = transfer.release();  // owned by the disk's callback until it runs
    disk_.Start(write, begin, bytes, length, [this, started](int error) {
        Finish(std::unique_ptr<Transfer>(started), error);
    });
}

void RequestCombiner::Finish(std::unique_ptr<Transfer> transfer, int error) {
    {
        std::lock_guard guard(lock_);
        ++callsInside_;
    }
    const uint64_t begin = transfer->range.first;
    for (DiskRequest* request : transfer->run) {
        const bool delivered = !request->write() && error == 0;
        request->Answer(error, delivered ? transfer->buffer.get() + (request->offset() - begin) : nullptr);
    }

    std::unique_lock guard(lock_);
    inFlightRanges_.erase(std::find(inFlightRanges_.begin(), inFlightRanges_.end(), transfer->range));
    if (transfer->buffer) spareBuffers_.push_back(std::move(transfer->buffer));
    StartReady(guard);
    if (--callsInside_ == 0) callsLeft_.notify_all();  // under the lock: see callsInside_
}
