/*
 * Chooses a buffer's kind by its capacity alone, so FreeTransferBuffer must be given the capacity
 * the buffer was allocated with to pick munmap or free correctly.
 */
#include "platform/kernel/transfer_buffers.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace kernel {

namespace {

size_t RoundUp(size_t length, size_t unit) { return (length + unit - 1) / unit * unit; }

bool IsHuge(size_t capacity) { return capacity >= kHugePageSize; }

}  // namespace

size_t TransferBufferCapacity(size_t length) {
    // Leaves room for rounding up to a huge page and for the extra huge page that is mapped.
    if (length > SIZE_MAX - 2 * kHugePageSize) return 0;
    if (length >= kHugeTransferLength) return RoundUp(length, kHugePageSize);
    // 5000 bytes give 8192, 1 MiB gives 2 MiB; length 0 still gets one page.
    return length == 0 ? kTransferPageSize : RoundUp(length, kTransferPageSize);
}

void* AllocateTransferBuffer(size_t capacity) {
    if (capacity == 0) return nullptr;
    if (!IsHuge(capacity)) return std::aligned_alloc(kTransferPageSize, capacity);

    // Mapped with a huge page to spare, then trimmed to a 2 MiB aligned range.
    const size_t mapped = capacity + kHugePageSize;
    void* mapping = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapping);
    // A mapping that starts 1 MiB past a 2 MiB boundary loses 1 MiB at its head and 1 MiB at its
    // tail, leaving capacity bytes aligned to 2 MiB.
    const uintptr_t aligned = RoundUp(start, kHugePageSize);
    if (aligned > start) ::munmap(mapping, aligned - start);
    const uintptr_t tail = aligned + capacity;
    if (start + mapped > tail) ::munmap(reinterpret_cast<void*>(tail), start + mapped - tail);
    // Only advice: without huge pages the buffer works, in small pages.
    ::madvise(reinterpret_cast<void*>(aligned), capacity, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void FreeTransferBuffer(void* buffer, size_t capacity) {
    if (buffer == nullptr) return;
    if (IsHuge(capacity)) {
        ::munmap(buffer, capacity);
    } else {
        std::free(buffer);
    }
}

}  // namespace kernel
