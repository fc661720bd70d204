/*
 * Keeps buffers from kernel::AllocateTransferBuffer in two lists, cached_ for free ones and inUse_
 * for those handed out, each with the capacity it was allocated with. Allocate turns the length
 * into a capacity and then takes the smallest cached buffer that fits, or else allocates one. Free
 * puts a buffer back in the cache unless it exceeds kMaxCachedBufferBytes, then frees the smallest
 * cached buffer once more than kMaxCachedBuffers are kept. The destructor frees both lists.
 */
#include "driver/engine/pooled_buffer_allocator.h"

#include <algorithm>

#include "platform/kernel/transfer_buffers.h"

PooledBufferAllocator::~PooledBufferAllocator() {
    for (const Buffer& buffer : cached_) kernel::FreeTransferBuffer(buffer.memory, buffer.capacity);
    for (const Buffer& buffer : inUse_) kernel::FreeTransferBuffer(buffer.memory, buffer.capacity);
}

void* PooledBufferAllocator::Allocate(size_t length) {
    const size_t capacity = kernel::TransferBufferCapacity(length);
    // A capacity of 0 from TransferBufferCapacity makes the allocation fail with nullptr.
    if (capacity == 0) return nullptr;

    // The smallest cached buffer that fits, so large buffers stay for large requests.
    auto best = cached_.end();
    for (auto it = cached_.begin(); it != cached_.end(); ++it) {
        if (it->capacity >= capacity && (best == cached_.end() || it->capacity < best->capacity)) {
            best = it;
        }
    }
    Buffer buffer{};
    if (best != cached_.end()) {
        buffer = *best;
        cached_.erase(best);
    } else {
        buffer = Buffer{kernel::AllocateTransferBuffer(capacity), capacity};
        if (buffer.memory == nullptr) return nullptr;
    }
    inUse_.push_back(buffer);
    return buffer.memory;
}

void PooledBufferAllocator::Free(void* memory, size_t) {
    if (memory == nullptr) return;
    const auto it = std::find_if(inUse_.begin(), inUse_.end(), [&](const Buffer& b) { return b.memory == memory; });
    // Memory not handed out here, or already freed, is ignored; the capacity comes from the
    // record, so the length argument plays no part.
    if (it == inUse_.end()) return;  // not one of ours
    const Buffer buffer = *it;
    inUse_.erase(it);
    if (buffer.capacity > kMaxCachedBufferBytes) {
        kernel::FreeTransferBuffer(buffer.memory, buffer.capacity);
        return;
    }
    cached_.push_back(buffer);
    if (cached_.size() > kMaxCachedBuffers) {
        // The evicted buffer may be the one just freed, when it is the smallest.
        const auto smallest = std::min_element(cached_.begin(), cached_.end(),
                                               [](const Buffer& a, const Buffer& b) { return a.capacity < b.capacity; });
        kernel::FreeTransferBuffer(smallest->memory, smallest->capacity);
        cached_.erase(smallest);
    }
}
