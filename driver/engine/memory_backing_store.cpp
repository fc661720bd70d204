/*
 * Keeps a store's bytes in 64 KiB pages in a hash map keyed by page index, each created on its
 * first write, so unwritten ranges cost nothing and read as zeros. ReadAt, WriteAt and SetLength
 * check the injected faults first, then the range, then copy through CopyOut or CopyIn, and each
 * logs a Call with its status whether it succeeded or not; QueryLength is not logged. length_ is
 * the logical length: writes raise it to their end, and SetLength sets it, with DropBeyond freeing
 * whole pages past a smaller end and zeroing the tail of the last. Freed pages go to a spare list
 * that NewPage draws from first.
 */
#include "driver/engine/memory_backing_store.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// True when [offset, offset + length) lies within [0, storeLength), written so no sum can
// overflow: offset 100, length 50, store 120 gives 50 <= 20, false. An empty range at the very end
// passes.
bool RangeInside(int64_t offset, uint64_t length, int64_t storeLength) {
    return offset >= 0 && static_cast<uint64_t>(offset) <= static_cast<uint64_t>(storeLength) &&
           length <= static_cast<uint64_t>(storeLength) - static_cast<uint64_t>(offset);
}

}  // namespace

IO_STATUS_BLOCK MemoryBackingStore::ReadAt(int64_t offset, void* buffer, uint32_t length) {
    IO_STATUS_BLOCK io;
    // An injected fault is checked before the range, so it fires even on a read past the end.
    io.Status = InjectedFault(Operation::Read, offset, length);
    if (NT_SUCCESS(io.Status) && !RangeInside(offset, length, length_)) {
        // A negative offset is a bad parameter; a range reaching past the end is end of file, and
        // nothing is copied, not even the part that lies inside.
        io.Status = offset < 0 ? STATUS_INVALID_PARAMETER : STATUS_END_OF_FILE;
    }
    if (NT_SUCCESS(io.Status)) {
        CopyOut(static_cast<uint64_t>(offset), static_cast<uint8_t*>(buffer), length);
        io.Information = length;
    }
    calls_.push_back(Call{Operation::Read, offset, length, io.Status});
    return io;
}

IO_STATUS_BLOCK MemoryBackingStore::WriteAt(int64_t offset, const void* buffer, uint32_t length) {
    IO_STATUS_BLOCK io;
    io.Status = InjectedFault(Operation::Write, offset, length);
    if (NT_SUCCESS(io.Status) &&
        (offset < 0 || offset > std::numeric_limits<int64_t>::max() - int64_t{length})) {
        io.Status = STATUS_INVALID_PARAMETER;
    }
    if (NT_SUCCESS(io.Status)) {
        // Like a file: writing past the end extends it.
        CopyIn(static_cast<uint64_t>(offset), static_cast<const uint8_t*>(buffer), length);
        // A write inside the current length leaves it as it is; one ending past it moves the end
        // there: length 100 and a 50-byte write at 200 give 250, with 100 to 200 reading as zeros.
        length_ = std::max<int64_t>(length_, offset + int64_t{length});
        io.Information = length;
    }
    calls_.push_back(Call{Operation::Write, offset, length, io.Status});
    return io;
}

NTSTATUS MemoryBackingStore::SetLength(int64_t length) {
    NTSTATUS status = STATUS_SUCCESS;
    // An armed failure is used up by this one call, ahead of the range check, and the length stays
    // unchanged.
    if (failNextSetLength_) {
        status = nextSetLengthStatus_;
        failNextSetLength_ = false;
    } else if (length < 0) {
        status = STATUS_INVALID_PARAMETER;
    } else {
        // Growing only moves length_: no byte past length_ ever holds data, because writes extend
        // length_ and shrinking drops or zeros what lies beyond, so the new range reads zeros.
        if (length < length_) DropBeyond(static_cast<uint64_t>(length));
        length_ = length;
    }
    calls_.push_back(Call{Operation::SetLength, length, 0, status});
    return status;
}

NTSTATUS MemoryBackingStore::QueryLength(int64_t* length) {
    *length = length_;
    return STATUS_SUCCESS;
}

void MemoryBackingStore::FailNextSetLength(NTSTATUS status) {
    failNextSetLength_ = true;
    nextSetLengthStatus_ = status;
}

void MemoryBackingStore::FailReadsTouching(int64_t offset, uint64_t length, NTSTATUS status) {
    // Faults are kept in the order added and InjectedFault returns the first that matches, so on a
    // call both overlap, the earlier fault's status wins.
    faults_.push_back(Fault{Operation::Read, static_cast<uint64_t>(offset),
                            static_cast<uint64_t>(offset) + length, status});
}

void MemoryBackingStore::FailWritesTouching(int64_t offset, uint64_t length, NTSTATUS status) {
    faults_.push_back(Fault{Operation::Write, static_cast<uint64_t>(offset),
                            static_cast<uint64_t>(offset) + length, status});
}

void MemoryBackingStore::ClearFaults() {
    faults_.clear();
    // The call log is left as it is; ClearCalls empties it.
    failNextSetLength_ = false;
}

size_t MemoryBackingStore::CountCalls(Operation operation) const {
    return std::count_if(calls_.begin(), calls_.end(),
                         [operation](const Call& call) { return call.operation == operation; });
}

// A write that covered the same bytes with another offset or length, or that failed, is not
// counted.
size_t MemoryBackingStore::CountWritesOf(int64_t offset, uint32_t length) const {
    return std::count_if(calls_.begin(), calls_.end(), [&](const Call& call) {
        return call.operation == Operation::Write && call.offset == offset &&
               call.length == length && NT_SUCCESS(call.status);
    });
}

std::vector<uint8_t> MemoryBackingStore::Peek(int64_t offset, uint32_t length) const {
    std::vector<uint8_t> bytes(length);
    // Outside the store nothing is copied, and the bytes stay zero rather than the call failing.
    if (RangeInside(offset, length, length_)) {
        CopyOut(static_cast<uint64_t>(offset), bytes.data(), length);
    }
    return bytes;
}

NTSTATUS MemoryBackingStore::InjectedFault(Operation operation, int64_t offset,
                                           uint32_t length) const {
    const auto begin = static_cast<uint64_t>(offset);
    const uint64_t end = begin + length;
    for (const Fault& fault : faults_) {
        // Half-open overlap test: a read of [0, 512) does not touch a fault at [512, 1024), while
        // a read of [0, 513) does.
        if (fault.operation == operation && begin < fault.end && fault.begin < end) {
            return fault.status;
        }
    }
    return STATUS_SUCCESS;
}

void MemoryBackingStore::CopyOut(uint64_t offset, uint8_t* out, uint64_t length) const {
    while (length > 0) {
        // Walks page by page: offset 65530 with length 10 copies 6 bytes from the end of page 0,
        // then 4 from the start of page 1.
        const uint64_t index = offset / kPageSize;
        const uint64_t inPage = offset % kPageSize;
        const uint64_t part = std::min(length, kPageSize - inPage);
        const auto page = pages_.find(index);
        // A page never written stands for zeros.
        if (page == pages_.end()) {
            std::memset(out, 0, part);
        } else {
            std::memcpy(out, page->second.get() + inPage, part);
        }
        offset += part;
        out += part;
        length -= part;
    }
}

void MemoryBackingStore::CopyIn(uint64_t offset, const uint8_t* in, uint64_t length) {
    while (length > 0) {
        const uint64_t index = offset / kPageSize;
        const uint64_t inPage = offset % kPageSize;
        const uint64_t part = std::min(length, kPageSize - inPage);
        // operator[] inserts an empty slot for a page index not yet present, which the next line
        // fills.
        std::unique_ptr<uint8_t[]>& page = pages_[index];
        // A page only partly written here must start as zeros so its other bytes read as never
        // written; a page overwritten whole may reuse a spare's old contents.
        if (!page) page = NewPage(part < kPageSize);
        std::memcpy(page.get() + inPage, in, part);
        offset += part;
        in += part;
        length -= part;
    }
}

// Shrinking forgets the bytes beyond the new end, so growing again reads zeros there.
void MemoryBackingStore::DropBeyond(uint64_t length) {
    for (auto it = pages_.begin(); it != pages_.end();) {
        const uint64_t pageStart = it->first * kPageSize;
        if (pageStart >= length) {
            sparePages_.push_back(std::move(it->second));
            it = pages_.erase(it);
            continue;
        }
        // The page holding the new end keeps its first keep bytes: a new length of 70000 keeps
        // 4464 bytes of page 1 and zeros the rest.
        if (pageStart + kPageSize > length) {
            const uint64_t keep = length - pageStart;
            std::memset(it->second.get() + keep, 0, kPageSize - keep);
        }
        ++it;
    }
}

// A page for new data, zero-filled unless the caller overwrites all of it. Pages
// dropped by shrinking are used again: fresh memory costs a page fault per 4 KiB,
// which would swamp what the benchmarks measure.
std::unique_ptr<uint8_t[]> MemoryBackingStore::NewPage(bool zeroed) {
    // make_unique of an array value-initialises it, so a fresh page is already all zeros.
    if (sparePages_.empty()) return std::make_unique<uint8_t[]>(kPageSize);
    std::unique_ptr<uint8_t[]> page = std::move(sparePages_.back());
    sparePages_.pop_back();
    if (zeroed) std::memset(page.get(), 0, kPageSize);
    return page;
}
