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

RequestCombiner::~RequestCombiner() = default;

void RequestCombiner::Serve(DiskRequest& request) {
    std::unique_lock guard(lock_);
    waiting_.push_back(&request);
    // Each waiting request is woken on its own, only when it has been answered or may
    // lead: with many requests in flight, waking them all at every change costs more than
    // the transfers.
    request.wake_.wait(guard, [&] { return request.answered_ || MayLead(request); });
    if (request.answered_) return;  // carried by a transfer another request led

    std::vector<DiskRequest*> run = TakeRun(request);
    const std::pair<uint64_t, uint64_t> range{run.front()->offset(), run.back()->end()};
    inFlightRanges_.push_back(range);
    Buffer buffer;
    if (!spareBuffers_.empty()) {
        buffer = std::move(spareBuffers_.back());
        spareBuffers_.pop_back();
    }
    WakeNextLeader();  // the next oldest may lead a transfer of its own
    guard.unlock();

    buffer = Transfer(run, std::move(buffer));

    guard.lock();
    // Woken under the lock: once it sees answered_, a request's thread returns and the
    // request, with its condition variable, is gone.
    for (DiskRequest* joined : run) {
        joined->answered_ = true;
        if (joined != &request) joined->wake_.notify_one();
    }
    inFlightRanges_.erase(std::find(inFlightRanges_.begin(), inFlightRanges_.end(), range));
    if (buffer) spareBuffers_.push_back(std::move(buffer));
    WakeNextLeader();
}

bool RequestCombiner::MayLead(const DiskRequest& request) const {
    // A request that shares bytes with a transfer under way waits for it, and everything
    // behind it waits too: the disk sees overlapping requests in the order they came.
    return inFlightRanges_.size() < limits_.maxInFlight && !waiting_.empty() && waiting_.front() == &request &&
           !OverlapsAny(request, inFlightRanges_);
}

void RequestCombiner::WakeNextLeader() {
    if (!waiting_.empty() && MayLead(*waiting_.front())) waiting_.front()->wake_.notify_one();
}

size_t RequestCombiner::Waiting() {
    std::lock_guard guard(lock_);
    return waiting_.size();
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

RequestCombiner::Buffer RequestCombiner::Transfer(const std::vector<DiskRequest*>& run, Buffer buffer) {
    const bool write = run.front()->write();
    const uint64_t begin = run.front()->offset();
    const auto length = static_cast<uint32_t>(run.back()->end() - begin);

    // A write on its own goes through from the request's bytes, without a copy.
    if (write && run.size() == 1) {
        run.front()->Answer(disk_.Write(begin, run.front()->data(), length), nullptr);
        return buffer;
    }
    if (!buffer) {
        // Aligned for unbuffered transfers below the disk, in huge pages where granted.
        const size_t capacity = kernel::TransferBufferCapacity(limits_.maxTransfer);
        buffer = Buffer(static_cast<uint8_t*>(kernel::AllocateTransferBuffer(capacity)), FreeTransferBuffer{capacity});
        if (!buffer) {
            for (DiskRequest* request : run) request->Answer(-ENOMEM, nullptr);
            return buffer;
        }
    }
    if (write) {
        for (const DiskRequest* request : run) {
            std::memcpy(buffer.get() + (request->offset() - begin), request->data(), request->length());
        }
        const int error = disk_.Write(begin, buffer.get(), length);
        for (DiskRequest* request : run) request->Answer(error, nullptr);
    } else {
        const int error = disk_.Read(begin, buffer.get(), length);
        for (DiskRequest* request : run) {
            request->Answer(error, error == 0 ? buffer.get() + (request->offset() - begin) : nullptr);
        }
    }
    return buffer;
}
