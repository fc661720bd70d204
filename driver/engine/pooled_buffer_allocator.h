// The product's buffer allocator: page-aligned buffers (unbuffered file I/O needs
// aligned memory), those of 1 MiB and more in huge pages so that a transfer reaches
// the disk as one request (platform/kernel/transfer_buffers.h), kept and handed out
// again. A device's requests are served by its one thread, so the pool takes no
// lock; give each device its own. Reuse matters: a fresh megabyte per request
// would be faulted in page by page on every request. The engine's buffers only ever
// hold ciphertext and chunk maps, so a reused buffer carries nothing secret.
#pragma once

#include <cstddef>
#include <vector>

#include "driver/engine/buffer_allocator.h"

class PooledBufferAllocator final : public BufferAllocator {
public:
    // A request and the map scratch copy are in use together; a few spare
    // buffers cover requests of mixed sizes.
    static constexpr size_t kMaxCachedBuffers = 4;
    // Larger buffers are given back to the system at once rather than kept.
    static constexpr size_t kMaxCachedBufferBytes = 16 * 1024 * 1024;

    PooledBufferAllocator() = default;
    ~PooledBufferAllocator() override;
    PooledBufferAllocator(const PooledBufferAllocator&) = delete;
    PooledBufferAllocator& operator=(const PooledBufferAllocator&) = delete;

    void* Allocate(size_t length) override;
    void Free(void* buffer, size_t length) override;

private:
    struct Buffer {
        void* memory;
        size_t capacity;
    };

    std::vector<Buffer> cached_;  // free for the next request
    std::vector<Buffer> inUse_;   // handed out: a buffer may serve a shorter request than it was made for
};
