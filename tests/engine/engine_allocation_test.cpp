// Chunk allocation in a container: numbering, one length change and one write of
// each map copy per request, and the bounds of the map and the volume.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/layout.h"
#include "tests/engine/engine_fixture.h"

namespace {

using Operation = MemoryBackingStore::Operation;
constexpr uint64_t C = EngineTest::kChunk;

// Requires a valid checksum and byte-for-byte equality with the in-memory map, so a stale or
// partly written copy fails.
void ExpectStoredMapMatchesMemory(const CHUNK_MAP& stored, const CHUNK_MAP& memory) {
    EXPECT_TRUE(ChunkMapChecksumValid(stored));
    EXPECT_EQ(0, std::memcmp(&stored, &memory, sizeof(CHUNK_MAP)));
}

TEST_F(EngineTest, ThreeMissingChunksAllocatedAtOnceInVolumeOrder) {
    // One chunk already allocated elsewhere, so the new ones are A+1..A+3 with A = 1.
    ASSERT_EQ(Write(100 * int64_t{C}, Pattern(512, 1)).Status, STATUS_SUCCESS);
    store_->ClearCalls();

    // Starting half a chunk in, a 2C write touches entries 20, 21 and 22. The new chunks are 2, 3
    // and 4, so the pieces land at kFirstChunkOffset + C + C/2 (C/2 bytes), + 2C (C bytes) and +
    // 3C (C/2 bytes).
    const int64_t offset = 20 * int64_t{C} + int64_t{C} / 2;
    ASSERT_EQ(Write(offset, Pattern(2 * C, 2)).Status, STATUS_SUCCESS);

    EXPECT_EQ(device_.ChunkMap->Entries[20], 2);
    EXPECT_EQ(device_.ChunkMap->Entries[21], 3);
    EXPECT_EQ(device_.ChunkMap->Entries[22], 4);
    EXPECT_EQ(device_.AllocatedChunks, 4);
    EXPECT_EQ(device_.FileSize, int64_t(kFirstChunkOffset + 4 * C));

    // Length first, then primary and backup map, then the three pieces in order.
    const std::vector<MemoryBackingStore::Call>& calls = store_->Calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].operation, Operation::SetLength);
    EXPECT_EQ(calls[0].offset, int64_t(kFirstChunkOffset + 4 * C)) << "lengthened once by 3C";
    EXPECT_EQ(calls[1].offset, int64_t(kPrimaryMapOffset));
    EXPECT_EQ(calls[2].offset, int64_t(kBackupMapOffset));
    EXPECT_EQ(store_->CountWritesOf(kPrimaryMapOffset, sizeof(CHUNK_MAP)), 1u);
    EXPECT_EQ(store_->CountWritesOf(kBackupMapOffset, sizeof(CHUNK_MAP)), 1u);
    EXPECT_EQ(store_->CountWritesOf(kFirstChunkOffset + C + C / 2, C / 2), 1u);
    EXPECT_EQ(store_->CountWritesOf(kFirstChunkOffset + 2 * C, C), 1u);
    EXPECT_EQ(store_->CountWritesOf(kFirstChunkOffset + 3 * C, C / 2), 1u);
    // The half-covered chunks are written without first reading their other halves.
    EXPECT_EQ(store_->CountCalls(Operation::Read), 0u);
}

// The device's thread allocates and a worker writes the data: the store sees the same
// calls in the same order as from WriteVolume, and the volume reads back what was written.
TEST_F(EngineTest, AllocationThenPlannedWriteStoresWhatWriteVolumeStores) {
    ASSERT_EQ(Write(100 * int64_t{C}, Pattern(512, 1)).Status, STATUS_SUCCESS);
    const int64_t offset = 20 * int64_t{C} + int64_t{C} / 2;
    // Entry 21 is written first and gets chunk 2. The later allocation gives entry 20 chunk 3 and
    // entry 22 chunk 4, so the pieces are no longer in file order.
    ASSERT_EQ(Write(21 * int64_t{C}, Pattern(512, 4)).Status, STATUS_SUCCESS);  // one of three is there
    store_->ClearCalls();

    const std::vector<uint8_t> data = Pattern(2 * C, 2);
    VOLUME_REQUEST request;
    request.Offset = offset;
    request.Length = static_cast<uint32_t>(data.size());
    request.Buffer = const_cast<uint8_t*>(data.data());
    PLANNED_TRANSFER plan;
    // PlanTransfer declines while any chunk of the range is unmapped. Allocation must come first.
    EXPECT_FALSE(PlanTransfer(device_, request, true, &plan)) << "planned before its chunks exist";
    ASSERT_EQ(AllocateForWrite(device_, request), STATUS_SUCCESS);
    ASSERT_TRUE(PlanTransfer(device_, request, true, &plan));
    CarryOutTransfer(plan, *device_.Buffers, request);
    ASSERT_EQ(request.IoStatus.Status, STATUS_SUCCESS);
    EXPECT_EQ(request.IoStatus.Information, data.size());

    EXPECT_EQ(device_.ChunkMap->Entries[20], 3);
    EXPECT_EQ(device_.ChunkMap->Entries[21], 2);
    EXPECT_EQ(device_.ChunkMap->Entries[22], 4);
    const std::vector<MemoryBackingStore::Call>& calls = store_->Calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].operation, Operation::SetLength);
    EXPECT_EQ(calls[0].offset, int64_t(kFirstChunkOffset + 4 * C)) << "lengthened once by 2C";
    EXPECT_EQ(calls[1].offset, int64_t(kPrimaryMapOffset));
    EXPECT_EQ(calls[2].offset, int64_t(kBackupMapOffset));
    // The pieces follow volume order: entry 20 at chunk 3 plus C/2, entry 21 at chunk 2, then
    // entry 22 at chunk 4.
    EXPECT_EQ(calls[3].offset, int64_t(kFirstChunkOffset + 2 * C + C / 2));
    EXPECT_EQ(calls[4].offset, int64_t(kFirstChunkOffset + C));
    EXPECT_EQ(calls[5].offset, int64_t(kFirstChunkOffset + 3 * C));
    ExpectStoredMapMatchesMemory(StoredMap(kPrimaryMapOffset), *device_.ChunkMap);

    std::vector<uint8_t> back;
    ASSERT_EQ(Read(offset, request.Length, &back).Status, STATUS_SUCCESS);
    EXPECT_EQ(back, data);

    // Nothing left to allocate: a second call changes nothing.
    store_->ClearCalls();
    EXPECT_EQ(AllocateForWrite(device_, request), STATUS_SUCCESS);
    EXPECT_TRUE(store_->Calls().empty());
}

// The first attempt fails at the length change. The second fails at the primary map write. After
// both, entry 5 is unmapped and the counters are as before.
TEST_F(EngineTest, FailedAllocationForWriteChangesNothing) {
    VOLUME_REQUEST request;
    std::vector<uint8_t> data = Pattern(4096, 3);
    request.Offset = 5 * int64_t{C};
    request.Length = static_cast<uint32_t>(data.size());
    request.Buffer = data.data();
    const VolumeSnapshot before = Snapshot();

    store_->FailNextSetLength(STATUS_DISK_FULL);
    EXPECT_EQ(AllocateForWrite(device_, request), STATUS_DISK_FULL);
    store_->FailWritesTouching(kPrimaryMapOffset, sizeof(CHUNK_MAP), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(AllocateForWrite(device_, request), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(device_.ChunkMap->Entries[5], 0) << "allocated in memory though the map write failed";
    EXPECT_EQ(device_.AllocatedChunks, before.allocatedChunks);
    EXPECT_EQ(device_.FileSize, before.fileSize);

    // An offset of kContainerVolumeSize starts past the volume, so a write there is refused before
    // anything is allocated.
    request.Offset = kContainerVolumeSize;  // beyond the volume
    EXPECT_EQ(AllocateForWrite(device_, request), STATUS_INVALID_PARAMETER);
}

// The last sector's entry is written first and takes chunk 1, so that sector lies at
// kFirstChunkOffset + C - 512. Entry 0 comes second and takes chunk 2 at kFirstChunkOffset + C.
TEST_F(EngineTest, ChunksNumberedInOrderOfFirstWriteNotVolumeOffset) {
    const int64_t lastSector = kContainerVolumeSize - 512;
    ASSERT_EQ(Write(lastSector, Pattern(512, 1)).Status, STATUS_SUCCESS);
    ASSERT_EQ(Write(0, Pattern(512, 2)).Status, STATUS_SUCCESS);

    EXPECT_EQ(device_.ChunkMap->Entries[lastSector / C], 1);
    EXPECT_EQ(device_.ChunkMap->Entries[0], 2);
    EXPECT_EQ(StoredOffsetOf(lastSector), int64_t(kFirstChunkOffset + C - 512));
    EXPECT_EQ(StoredOffsetOf(0), int64_t(kFirstChunkOffset + C));
    EXPECT_EQ(store_->Length(), int64_t(kFirstChunkOffset + 2 * C));
}

// The second write falls wholly inside entry 3's chunk 1, so it becomes a single data write at
// kFirstChunkOffset + 4096.
TEST_F(EngineTest, WriteIntoAllocatedRangeChangesNeitherLengthNorMaps) {
    ASSERT_EQ(Write(3 * int64_t{C}, Pattern(C, 1)).Status, STATUS_SUCCESS);
    store_->ClearCalls();
    const VolumeSnapshot before = Snapshot();

    ASSERT_EQ(Write(3 * int64_t{C} + 4096, Pattern(8192, 2)).Status, STATUS_SUCCESS);

    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(store_->CountCalls(Operation::SetLength), 0u);
    ASSERT_EQ(store_->Calls().size(), 1u);
    EXPECT_EQ(store_->CountWritesOf(kFirstChunkOffset + 4096, 8192), 1u);
}

TEST_F(EngineTest, StoredMapsValidAndEqualAfterAllocations) {
    // Chunk ranges 7, 0, 3999, none (7 again), then 1 (the write crosses from 0 into 1).
    const int64_t offsets[] = {7 * int64_t{C}, 0, 3999 * int64_t{C}, 7 * int64_t{C} + 4096,
                               int64_t{C} - 512};
    // Both copies are checked after every write, including the fourth, which allocates nothing.
    for (const int64_t offset : offsets) {
        ASSERT_EQ(Write(offset, Pattern(1024, 9)).Status, STATUS_SUCCESS);
        ExpectStoredMapMatchesMemory(StoredMap(kPrimaryMapOffset), *device_.ChunkMap);
        ExpectStoredMapMatchesMemory(StoredMap(kBackupMapOffset), *device_.ChunkMap);
    }
    EXPECT_TRUE(ChunkMapConsistent(*device_.ChunkMap));
    EXPECT_EQ(device_.AllocatedChunks, CountAllocatedChunks(*device_.ChunkMap));
    EXPECT_EQ(device_.AllocatedChunks, 4);
    // The file holds the header plus exactly one chunk per allocated entry.
    EXPECT_EQ(store_->Length(), int64_t(kFirstChunkOffset + device_.AllocatedChunks * C));
    EXPECT_EQ(device_.FileSize, store_->Length());
}

// The map's 4094 entries bound container requests; VolumeSize bounds writes only.
struct BoundCase {
    const char* name;
    bool write;
    int64_t volumeSize;
    int64_t offset;
    uint32_t length;
    NTSTATUS status;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const BoundCase& value, std::ostream* out) { *out << value.name; }

class EngineBoundsTest : public EngineTest, public ::testing::WithParamInterface<BoundCase> {};

// A refused request must make no store call, leave Information at 0 and change no snapshot state.
// A served read of never-written space returns zeros.
TEST_P(EngineBoundsTest, RequestServedOrRefusedWithoutChange) {
    const BoundCase bound = GetParam();
    MountContainer(1, bound.volumeSize);
    const VolumeSnapshot before = Snapshot();

    std::vector<uint8_t> data = Pattern(bound.length, 3);
    const IO_STATUS_BLOCK io =
        bound.write ? Write(bound.offset, data) : Read(bound.offset, bound.length, &data);
    EXPECT_EQ(io.Status, bound.status);
    if (NT_SUCCESS(bound.status)) {
        EXPECT_EQ(io.Information, bound.length);
        if (!bound.write) {
            EXPECT_EQ(data, std::vector<uint8_t>(bound.length, 0));
        }
    } else {
        EXPECT_EQ(io.Information, 0u);
        EXPECT_TRUE(store_->Calls().empty());
        EXPECT_EQ(Snapshot(), before);
    }
}

// This is the first byte past map entry 4093. No request may reach it, whatever the volume size.
constexpr int64_t kMapEnd = 4094 * int64_t{C};
constexpr int64_t kVolume = EngineTest::kContainerVolumeSize;

// Reads are bounded only by the map, so the last sector before kMapEnd is served past kVolume.
// Writes must fit both bounds: with a volume of kMapEnd + C, the map still refuses them.
INSTANTIATE_TEST_SUITE_P(
    Bounds, EngineBoundsTest,
    ::testing::Values(
        BoundCase{"ReadLastSectorOfMapBeyondVolumeServed", false, kVolume, kMapEnd - 512, 512,
                  STATUS_SUCCESS},
        BoundCase{"ReadAtMapEndRefused", false, kVolume, kMapEnd, 512, STATUS_INVALID_PARAMETER},
        BoundCase{"ReadCrossingMapEndRefused", false, kVolume, kMapEnd - 512, 1024,
                  STATUS_INVALID_PARAMETER},
        BoundCase{"ReadFarBeyondMapRefused", false, kVolume, int64_t{1} << 50, 512,
                  STATUS_INVALID_PARAMETER},
        BoundCase{"WriteEndingAtVolumeSizeServed", true, kVolume, kVolume - 1024, 1024,
                  STATUS_SUCCESS},
        BoundCase{"WriteEndingOneSectorBeyondVolumeRefused", true, kVolume, kVolume - 512, 1024,
                  STATUS_INVALID_PARAMETER},
        BoundCase{"WriteAtMapEndRefusedEvenInsideVolume", true, kMapEnd + int64_t{C}, kMapEnd, 512,
                  STATUS_INVALID_PARAMETER},
        BoundCase{"WriteCrossingMapEndRefusedEvenInsideVolume", true, kMapEnd + int64_t{C},
                  kMapEnd - 512, 1024, STATUS_INVALID_PARAMETER}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return info.param.name; });

}  // namespace
