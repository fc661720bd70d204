#include "driver/engine/pooled_buffer_allocator.h"

#include <algorithm>

namespace {

size_t CapacityFor(size_t length) {
    const size_t alignment = PooledBufferAllocator::kAlignment;
    if (length == 0) return alignment;
    return (length + alignment - 1) / alignment * alignment;
}

}  // namespace

void* PooledBufferAllocator::Allocate(size_t length) {
    if (length > SIZE_MAX - kAlignment) return nullptr;
    const size_t capacity = CapacityFor(length);

    // The smallest cached buffer that fits, so large buffers stay for large requests.
    auto best = cached_.end();
    for (auto it = cached_.begin(); it != cached_.end(); ++it) {
        if (it->capacity >= capacity && (best == cached_.end() || it->capacity < best->capacity)) {
            best = it;
        }
    }
    if (best != cached_.end()) {
        void* memory = best->memory.release();
        cached_.erase(best);
        return memory;
    }
    return std::aligned_alloc(kAlignment, capacity);
}

void PooledBufferAllocator::Free(void* buffer, size_t length) {
    if (buffer == nullptr) return;
    std::unique_ptr<void, FreeMemory> memory(buffer);
    const size_t capacity = CapacityFor(length);
    if (capacity > kMaxCachedBufferBytes) return;

    cached_.push_back(CachedBuffer{std::move(memory), capacity});
    if (cached_.size() > kMaxCachedBuffers) {
        auto smallest = std::min_element(
            cached_.begin(), cached_.end(),
            [](const CachedBuffer& a, const CachedBuffer& b) { return a.capacity < b.capacity; });
        cached_.erase(smallest);
    }
}
