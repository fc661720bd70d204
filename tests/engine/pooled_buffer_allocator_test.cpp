#include "driver/engine/pooled_buffer_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/kernel/transfer_buffers.h"

namespace {

bool AlignedTo(const void* pointer, size_t alignment) {
    return reinterpret_cast<uintptr_t>(pointer) % alignment == 0;
}

// Transfers of 1 MiB and more get huge-page aligned memory, smaller ones pages.
TEST(PooledBufferAllocatorTest, BuffersAreAlignedForTheirLengthAndWritable) {
    PooledBufferAllocator pool;
    for (const size_t length : {size_t{1}, size_t{512}, size_t{8192}, size_t{1024 * 1024 - 4096},
                                size_t{1024 * 1024}, size_t{3 * 1024 * 1024 + 512}}) {
        ScopedBuffer buffer(pool, length);
        ASSERT_TRUE(buffer);
        const size_t alignment =
            length >= kernel::kHugeTransferLength ? kernel::kHugePageSize : kernel::kTransferPageSize;
        EXPECT_TRUE(AlignedTo(buffer.data(), alignment)) << length;
        std::memset(buffer.data(), 0x5A, length);
    }
}

TEST(TransferBufferTest, CapacityInWholePagesOrWholeHugePages) {
    const struct {
        size_t length, capacity;
    } cases[] = {{0, 4096},
                 {1, 4096},
                 {4097, 8192},
                 {1024 * 1024 - 4096, 1024 * 1024 - 4096},
                 {1024 * 1024, 2 * 1024 * 1024},
                 {2 * 1024 * 1024 + 1, 4 * 1024 * 1024},
                 {SIZE_MAX - 4096, 0}};
    for (const auto& c : cases) EXPECT_EQ(kernel::TransferBufferCapacity(c.length), c.capacity) << c.length;
}

// Requests of one size are served from one buffer, not fresh memory each time.
TEST(PooledBufferAllocatorTest, ReusesFreedBufferForNextRequest) {
    PooledBufferAllocator pool;
    void* first = nullptr;
    {
        ScopedBuffer buffer(pool, 1024 * 1024);
        first = buffer.data();
    }
    ScopedBuffer again(pool, 1024 * 1024);
    EXPECT_EQ(again.data(), first);
}

// The map scratch copy takes the small buffer, leaving the large one for requests.
TEST(PooledBufferAllocatorTest, SmallestFittingBufferChosen) {
    PooledBufferAllocator pool;
    void* large = pool.Allocate(1024 * 1024);
    void* small = pool.Allocate(8192);
    pool.Free(large, 1024 * 1024);
    pool.Free(small, 8192);

    void* scratch = pool.Allocate(8192);
    void* request = pool.Allocate(65536);
    EXPECT_EQ(scratch, small);
    EXPECT_EQ(request, large);
    EXPECT_NE(scratch, request);
    pool.Free(scratch, 8192);
    pool.Free(request, 65536);
}

// A large buffer lent to a short request is still the large buffer when it comes
// back: the next large request gets it again instead of fresh memory.
TEST(PooledBufferAllocatorTest, BufferLentToAShortRequestKeepsItsSize) {
    PooledBufferAllocator pool;
    void* large = pool.Allocate(2 * 1024 * 1024);
    pool.Free(large, 2 * 1024 * 1024);
    void* shortRequest = pool.Allocate(65536);
    ASSERT_EQ(shortRequest, large);
    pool.Free(shortRequest, 65536);

    void* again = pool.Allocate(2 * 1024 * 1024);
    EXPECT_EQ(again, large);
    std::memset(again, 0x5A, 2 * 1024 * 1024);
    pool.Free(again, 2 * 1024 * 1024);
}

}  // namespace
