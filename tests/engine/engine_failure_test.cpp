// What survives when a request fails part way: resources, the length change, the
// two map copies, a piece.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/layout.h"
#include "tests/engine/engine_fixture.h"

namespace {

using Operation = MemoryBackingStore::Operation;
// The fixture's chunk size, kept short for the offset arithmetic below.
constexpr uint64_t C = EngineTest::kChunk;

// Refusals for want of memory, read and write alike, allocating or not.
struct ResourceCase {
    const char* name;
    bool write;
    bool nullBuffer;        // the caller's buffer could not be mapped
    size_t failAllocation;  // else: which allocation fails (0 temporary, 1 map scratch)
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const ResourceCase& value, std::ostream* out) { *out << value.name; }

class EngineResourceTest : public EngineTest, public ::testing::WithParamInterface<ResourceCase> {};

// Entry 2 gets chunk 1 first, so a successful allocation for entry 5 would hand out chunk 2.
TEST_P(EngineResourceTest, RefusedWithInsufficientResources) {
    const ResourceCase resource = GetParam();
    ASSERT_EQ(Write(2 * int64_t{C}, Pattern(512, 1)).Status, STATUS_SUCCESS);
    store_->ClearCalls();
    const VolumeSnapshot before = Snapshot();
    const std::vector<uint8_t> headerBefore = store_->Peek(0, kContainerHeaderSize);

    std::vector<uint8_t> data = Pattern(4096, 2);
    VOLUME_REQUEST request;
    request.Offset = 5 * int64_t{C};  // unallocated: a write must allocate
    request.Length = 4096;
    request.Buffer = resource.nullBuffer ? nullptr : data.data();
    // The allocation fault is armed only when a buffer is given. An unmapped buffer is refused
    // before any allocation is tried.
    if (!resource.nullBuffer) allocator_->FailAllocation(resource.failAllocation);
    if (resource.write) {
        WriteVolume(device_, request);
    } else {
        ReadVolume(device_, request);
    }

    EXPECT_EQ(request.IoStatus.Status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(request.IoStatus.Information, 0u);
    EXPECT_EQ(store_->Peek(0, kContainerHeaderSize), headerBefore) << "maps changed";
    EXPECT_EQ(store_->CountCalls(Operation::Write), 0u);
    // Here the length change went through but the map scratch copy failed. FileSize and the
    // counter stay old, so the retry takes chunk 2 again, and its length change targets the same
    // kFirstChunkOffset + 2C.
    if (resource.failAllocation == 1) {
        // The scratch copy is taken after the file was lengthened; that stays.
        EXPECT_EQ(store_->CountCalls(Operation::SetLength), 1u);
        EXPECT_EQ(device_.FileSize, before.fileSize);
        EXPECT_EQ(device_.AllocatedChunks, before.allocatedChunks);
        // The next allocation starts again from the old length and hands out chunk 2.
        ASSERT_EQ(Write(5 * int64_t{C}, data).Status, STATUS_SUCCESS);
        EXPECT_EQ(device_.ChunkMap->Entries[5], 2);
        EXPECT_EQ(store_->Length(), int64_t(kFirstChunkOffset + 2 * C));
    } else {
        EXPECT_TRUE(store_->Calls().empty());
        EXPECT_EQ(Snapshot(), before);
    }
}

// Only a write allocates, so the map scratch copy can fail only in the write case.
INSTANTIATE_TEST_SUITE_P(Resources, EngineResourceTest,
                         ::testing::Values(ResourceCase{"ReadBufferNotMapped", false, true, 0},
                                           ResourceCase{"WriteBufferNotMapped", true, true, 0},
                                           ResourceCase{"ReadTemporaryBuffer", false, false, 0},
                                           ResourceCase{"WriteTemporaryBuffer", true, false, 0},
                                           ResourceCase{"WriteMapScratchCopy", true, false, 1}),
                         [](const ::testing::TestParamInfo<ResourceCase>& info) {
                             return info.param.name;
                         });

TEST_F(EngineTest, FailedLengthChangeChangesNothing) {
    const VolumeSnapshot before = Snapshot();
    store_->FailNextSetLength(STATUS_DISK_FULL);

    const IO_STATUS_BLOCK io = Write(0, Pattern(4096, 1));

    EXPECT_EQ(io.Status, STATUS_DISK_FULL);
    EXPECT_EQ(io.Information, 0u);
    EXPECT_EQ(StoreChanges(), 0u);
    EXPECT_EQ(Snapshot(), before);
}

// Entry 9 takes chunk 1. The failing write spans entries 0, 1 and 2, so the file first grows by 3C
// and then the primary map write fails.
TEST_F(EngineTest, FailedPrimaryMapWriteRestoresCounterAndReusesNumbers) {
    ASSERT_EQ(Write(9 * int64_t{C}, Pattern(512, 1)).Status, STATUS_SUCCESS);
    const VolumeSnapshot before = Snapshot();
    const std::vector<uint8_t> mapsBefore = store_->Peek(kPrimaryMapOffset, 2 * sizeof(CHUNK_MAP));
    store_->ClearCalls();
    store_->FailWritesTouching(kPrimaryMapOffset, sizeof(CHUNK_MAP), STATUS_IO_DEVICE_ERROR);

    const std::vector<uint8_t> data = Pattern(2 * C, 2);
    const IO_STATUS_BLOCK io = Write(int64_t{C} / 2, data);  // entries 0, 1, 2

    EXPECT_EQ(io.Status, STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(io.Information, 0u);
    EXPECT_EQ(Snapshot().allocatedChunks, before.allocatedChunks);
    EXPECT_EQ(Snapshot().map, before.map);
    EXPECT_EQ(device_.FileSize, before.fileSize);
    EXPECT_EQ(store_->Length(), before.fileSize + int64_t(3 * C))
        << "the file keeps its new length";
    // Neither map copy is touched. The backup is not written once the primary has failed.
    EXPECT_EQ(store_->Peek(kPrimaryMapOffset, 2 * sizeof(CHUNK_MAP)), mapsBefore);
    EXPECT_EQ(StoreChanges(), 1u) << "only the length changed; no backup, no piece";

    store_->ClearFaults();
    store_->ClearCalls();
    // The retry reuses chunk numbers 2, 3 and 4. Its length change goes from the old FileSize to
    // the same length the file already has.
    ASSERT_EQ(Write(int64_t{C} / 2, data).Status, STATUS_SUCCESS);
    EXPECT_EQ(device_.ChunkMap->Entries[0], 2);
    EXPECT_EQ(device_.ChunkMap->Entries[1], 3);
    EXPECT_EQ(device_.ChunkMap->Entries[2], 4);
    ASSERT_FALSE(store_->Calls().empty());
    EXPECT_EQ(store_->Calls()[0].offset, before.fileSize + int64_t(3 * C))
        << "the next allocation starts from the old FileSize";
    std::vector<uint8_t> back;
    ASSERT_EQ(Read(int64_t{C} / 2, 2 * C, &back).Status, STATUS_SUCCESS);
    EXPECT_EQ(back, data);
}

TEST_F(EngineTest, FailedBackupMapWriteStillSucceeds) {
    store_->FailWritesTouching(kBackupMapOffset, sizeof(CHUNK_MAP), STATUS_IO_DEVICE_ERROR);
    const std::vector<uint8_t> data = Pattern(4096, 1);

    const IO_STATUS_BLOCK io = Write(6 * int64_t{C}, data);

    EXPECT_EQ(io.Status, STATUS_SUCCESS);
    EXPECT_EQ(io.Information, data.size());
    EXPECT_EQ(device_.ChunkMap->Entries[6], 1);
    const CHUNK_MAP primary = StoredMap(kPrimaryMapOffset);
    EXPECT_EQ(0, std::memcmp(&primary, device_.ChunkMap.get(), sizeof(CHUNK_MAP)));
    // headerFill_ is the header content the fixture started with. Matching it shows the backup
    // copy was never overwritten.
    EXPECT_EQ(store_->Peek(kBackupMapOffset, sizeof(CHUNK_MAP)),
              std::vector<uint8_t>(headerFill_.begin() + kBackupMapOffset,
                                   headerFill_.begin() + kBackupMapOffset + sizeof(CHUNK_MAP)))
        << "the backup copy stays stale";
    std::vector<uint8_t> back;
    ASSERT_EQ(Read(6 * int64_t{C}, 4096, &back).Status, STATUS_SUCCESS);
    EXPECT_EQ(back, data);
}

// The first piece fails; the later ones are still written, the chunks stay
// allocated, and the request reports the piece's status.
TEST_F(EngineTest, FailedWritePieceFailsRequestButLaterPiecesWritten) {
    // The fault covers chunk 1's bytes. The write from C/2 maps entries 0, 1 and 2 to chunks 1, 2
    // and 3, so only piece 0 fails.
    store_->FailWritesTouching(kFirstChunkOffset, C, STATUS_DISK_FULL);  // chunk 1
    const std::vector<uint8_t> data = Pattern(2 * C, 1);

    const IO_STATUS_BLOCK io = Write(int64_t{C} / 2, data);

    EXPECT_EQ(io.Status, STATUS_DISK_FULL);
    EXPECT_EQ(io.Information, 0u);
    EXPECT_EQ(device_.AllocatedChunks, 3);
    EXPECT_EQ(store_->CountWritesOf(kFirstChunkOffset + C, C), 1u);
    EXPECT_EQ(store_->CountWritesOf(kFirstChunkOffset + 2 * C, C / 2), 1u);

    store_->ClearFaults();
    std::vector<uint8_t> back;
    // Entries 1 and 2 read back as data from offset C/2 onward, showing the later pieces landed.
    ASSERT_EQ(Read(int64_t{C}, C + C / 2, &back).Status, STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + C / 2));
}

TEST_F(EngineTest, FailedReadPieceFailsRequestButLaterPiecesRead) {
    // Entries 0, 1 and 2 map to chunks 1, 2 and 3. The read fault covers chunk 2, which is entry
    // 1.
    ASSERT_EQ(Write(0, Pattern(3 * C, 1)).Status, STATUS_SUCCESS);
    store_->ClearCalls();
    store_->FailReadsTouching(kFirstChunkOffset + C, C, STATUS_IO_DEVICE_ERROR);  // chunk 2

    std::vector<uint8_t> back;
    // The range splits into 512 bytes of entry 0, all C bytes of entry 1 and 512 bytes of entry 2,
    // giving three reads.
    const IO_STATUS_BLOCK io = Read(int64_t{C} - 512, C + 1024, &back);

    EXPECT_EQ(io.Status, STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(io.Information, 0u);
    ASSERT_EQ(store_->CountCalls(Operation::Read), 3u);
    // The third read, of chunk 3, is still issued and succeeds after the second has failed.
    EXPECT_EQ(store_->Calls()[2].offset, int64_t(kFirstChunkOffset + 2 * C));
    EXPECT_TRUE(NT_SUCCESS(store_->Calls()[2].status));
    EXPECT_EQ(back, std::vector<uint8_t>(back.size(), 0xA5)) << "nothing delivered";
}

}  // namespace
