#include "driver/engine/pooled_buffer_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

bool PageAligned(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer) % PooledBufferAllocator::kAlignment == 0;
}

TEST(PooledBufferAllocatorTest, BuffersArePageAlignedAndWritable) {
    PooledBufferAllocator pool;
    for (const size_t length : {size_t{1}, size_t{512}, size_t{8192}, size_t{1024 * 1024 + 512}}) {
        ScopedBuffer buffer(pool, length);
        ASSERT_TRUE(buffer);
        EXPECT_TRUE(PageAligned(buffer.data())) << length;
        std::memset(buffer.data(), 0x5A, length);
    }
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

}  // namespace
