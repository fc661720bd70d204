// A mounted volume on a memory store, as the mount leaves it, for engine tests:
// a fresh container (1 MiB header of fill bytes with an empty sealed map) or an
// encrypted device, the data key expanded, and a buffer allocator that can fail.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/engine/engine.h"
#include "driver/engine/memory_backing_store.h"
#include "tests/engine/failing_buffer_allocator.h"

// Everything a request may change, to show that a refused one changed nothing.
struct VolumeSnapshot {
    std::vector<uint8_t> map;  // empty for a device
    uint16_t allocatedChunks;
    int64_t fileSize;
    int64_t storeLength;
    bool operator==(const VolumeSnapshot&) const = default;
};

class EngineTest : public ::testing::Test {
public:
    static constexpr uint64_t kChunk = 1024 * 1024;  // C for ChunkSize 1
    static constexpr int64_t kContainerVolumeSize = 4000 * int64_t{kChunk};

protected:
    void SetUp() override { MountContainer(1, kContainerVolumeSize); }
    void TearDown() override {
        EXPECT_EQ(allocator_->Outstanding(), 0u) << "buffer not given back";
    }

    void MountContainer(uint8_t chunkSizeMiB, int64_t volumeSize);
    void MountDevice(int64_t volumeSize);
    // Turns the volume just mounted into a strong one: AES-256-XTS under xtsKey_, no
    // block contexts.
    void MakeStrong();

    IO_STATUS_BLOCK Write(int64_t offset, const std::vector<uint8_t>& data);
    IO_STATUS_BLOCK Read(int64_t offset, uint32_t length, std::vector<uint8_t>* data);

    VolumeSnapshot Snapshot() const;
    // Successful calls that change the store (writes, length changes).
    size_t StoreChanges() const;
    CHUNK_MAP StoredMap(int64_t offset) const;
    // Where volume offset x of a container is stored, from the in-memory map.
    int64_t StoredOffsetOf(uint64_t volumeOffset) const;
    uint64_t ChunkBytes() const { return uint64_t{device_.Volume->ChunkSize} * kChunk; }

    VOLUME_DEVICE_EXTENSION device_;
    MemoryBackingStore* store_ = nullptr;          // owned by device_
    FailingBufferAllocator* allocator_ = nullptr;  // owned by device_
    uint8_t key_[32];
    uint8_t xtsKey_[64];
    std::vector<uint8_t> headerFill_;

private:
    void AttachVolumeState(MemoryBackingStore* store, uint8_t chunkSizeMiB, uint8_t deviceBacked,
                           int64_t volumeSize);
};

// Deterministic bytes that differ from block to block.
std::vector<uint8_t> Pattern(size_t length, uint32_t seed);
