// Reading and writing a mounted volume: what the caller gets back, and what lands
// on the store.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "crypto/aes.h"
#include "formats/layout.h"
#include "tests/engine/engine_fixture.h"

namespace {

using Operation = MemoryBackingStore::Operation;
// One chunk at ChunkSize 1, the size the default mount uses, so offsets below read as chunk
// counts.
constexpr uint64_t C = EngineTest::kChunk;

// One request case. name labels failures and the generated test names, and offset is signed so
// that negative offsets can be tried.
struct Range {
    const char* name;
    int64_t offset;
    uint32_t length;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const Range& value, std::ostream* out) { *out << value.name; }

class EngineRoundTripTest : public EngineTest, public ::testing::WithParamInterface<Range> {};

// Every stored block must be the single-block AES of the plaintext at its place:
// checks placement and encryption by a path independent of the bulk cipher.
TEST_P(EngineRoundTripTest, StoresEachBlockEncryptedAndReadsItBack) {
    const Range range = GetParam();
    const std::vector<uint8_t> data = Pattern(range.length, 1);
    const std::vector<uint8_t> original = data;

    const IO_STATUS_BLOCK written = Write(range.offset, data);
    ASSERT_EQ(written.Status, STATUS_SUCCESS);
    EXPECT_EQ(written.Information, range.length);
    // Write const_casts the caller's vector into the request, so this check catches encryption
    // done in place on the caller's bytes.
    EXPECT_EQ(data, original) << "a write changed the caller's buffer";

    // Each 16-byte block looks up its own stored place, because a range can cross chunks whose
    // slots were allocated in any order.
    for (uint32_t at = 0; at < range.length; at += kAesBlockSize) {
        const int64_t stored = StoredOffsetOf(range.offset + at);
        ASSERT_GE(stored, 0);
        uint8_t expected[kAesBlockSize];
        // Stored bytes equal the lone-block encryption only if each block is enciphered
        // independently of its neighbours and of its position.
        ASSERT_EQ(AesEncryptBlock(&data[at], expected, device_.EncryptContext.get()), 0);
        const std::vector<uint8_t> actual = store_->Peek(stored, kAesBlockSize);
        ASSERT_EQ(0, std::memcmp(actual.data(), expected, kAesBlockSize)) << "block at " << at;
        // Also rules out a store that kept plaintext.
        ASSERT_NE(0, std::memcmp(actual.data(), &data[at], kAesBlockSize)) << "block at " << at;
    }

    std::vector<uint8_t> back;
    const IO_STATUS_BLOCK read = Read(range.offset, range.length, &back);
    ASSERT_EQ(read.Status, STATUS_SUCCESS);
    EXPECT_EQ(read.Information, range.length);
    EXPECT_EQ(back, data);
}

// Cases cover one sector, and two sectors split by a chunk edge. C/2+512 for 2C splits into three
// pieces (chunk 0 tail, chunk 1, chunk 2 head). 5C-4096 for 3C+8192 splits into five pieces
// (chunks 4 to 8). The rest are one aligned whole chunk and the last 4 KiB of the 4000-chunk
// volume.
INSTANTIATE_TEST_SUITE_P(
    Ranges, EngineRoundTripTest,
    ::testing::Values(Range{"OneSector", 0, 512},
                      Range{"AcrossOneChunkBoundary", int64_t{C} - 512, 1024},
                      Range{"TwoChunksAtOddOffsetThreePieces", int64_t{C} / 2 + 512, 2 * C},
                      Range{"ExactlyOneChunk", 3 * int64_t{C}, C},
                      Range{"FivePieces", 5 * int64_t{C} - 4096, 3 * C + 8192},
                      Range{"NearVolumeEnd", EngineTest::kContainerVolumeSize - 4096, 4096}),
    [](const ::testing::TestParamInfo<Range>& info) { return info.param.name; });

// The second range, 10C-512 for 2C, touches chunks 9, 10 and 11, and none of them was ever
// written.
TEST_F(EngineTest, NeverWrittenRangeReadsZerosWithoutTouchingStore) {
    for (const Range& range : {Range{"sector", 7 * int64_t{C} + 512, 512},
                               Range{"three chunks", 10 * int64_t{C} - 512, 2 * C}}) {
        std::vector<uint8_t> data;
        const IO_STATUS_BLOCK io = Read(range.offset, range.length, &data);
        EXPECT_EQ(io.Status, STATUS_SUCCESS) << range.name;
        EXPECT_EQ(io.Information, range.length) << range.name;
        EXPECT_EQ(data, std::vector<uint8_t>(range.length, 0)) << range.name;
    }
    // Zeros for unallocated chunks come from the map alone, without any store read.
    EXPECT_TRUE(store_->Calls().empty());
}

TEST_F(EngineTest, ReadSpanningAllocatedAndUnallocatedChunks) {
    const std::vector<uint8_t> data = Pattern(C, 2);
    ASSERT_EQ(Write(4 * int64_t{C}, data).Status, STATUS_SUCCESS);

    // Allocated chunk 4, then unallocated chunk 5.
    std::vector<uint8_t> back;
    // 5C-1024 for 2048 bytes: the first half is the last 1 KiB written into chunk 4, and the
    // second half lies in chunk 5, which was never written.
    ASSERT_EQ(Read(5 * int64_t{C} - 1024, 2048, &back).Status, STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 1024, data.end() - 1024));
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 1024, back.end()), std::vector<uint8_t>(1024, 0));

    // Unallocated chunk 3, then allocated chunk 4.
    ASSERT_EQ(Read(4 * int64_t{C} - 1024, 2048, &back).Status, STATUS_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 1024),
              std::vector<uint8_t>(1024, 0));
    EXPECT_TRUE(std::equal(back.begin() + 1024, back.end(), data.begin()));
}

TEST_F(EngineTest, EqualPlaintextBlocksStoreEqualCiphertext) {
    std::vector<uint8_t> data(4096, 0x3C);
    // Chunk 9 is written first, so it takes an earlier slot than chunk 2, and the two blocks
    // compared below live at unrelated stored offsets.
    ASSERT_EQ(Write(9 * int64_t{C} + 4096, data).Status, STATUS_SUCCESS);
    ASSERT_EQ(Write(2 * int64_t{C}, data).Status, STATUS_SUCCESS);
    // Both offsets fall inside a 0x3C-filled run, so equal plaintext blocks at different volume
    // offsets and slots must give identical ciphertext.
    EXPECT_EQ(store_->Peek(StoredOffsetOf(9 * C + 4096 + 512), 16),
              store_->Peek(StoredOffsetOf(2 * C + 2048), 16));
}

// Requests that are not whole sectors at a valid offset never reach the store.
TEST_F(EngineTest, MisalignedOrNegativeRequestRefusedChangingNothing) {
    // 16 is block-aligned but not sector-aligned. The last case is sector-aligned yet far beyond
    // the volume, close to where offset plus length would exceed int64.
    const std::vector<Range> refused = {
        {"offset not a sector", 100, 512},
        {"length not a sector", 512, 100},
        {"offset one block in", 16, 512},
        {"negative offset", -512, 512},
        {"offset near the 64-bit limit", std::numeric_limits<int64_t>::max() / 512 * 512, 512},
    };
    // An earlier write allocates a chunk, so the snapshot holds a non-empty map that a wrongly
    // accepted request could disturb.
    ASSERT_EQ(Write(0, Pattern(512, 3)).Status, STATUS_SUCCESS);
    store_->ClearCalls();
    const VolumeSnapshot before = Snapshot();

    for (const Range& range : refused) {
        std::vector<uint8_t> data = Pattern(range.length, 4);
        const std::vector<uint8_t> original = data;
        VOLUME_REQUEST request;
        request.Offset = range.offset;
        request.Length = range.length;
        request.Buffer = data.data();
        // Calls the engine directly so the same request, buffer included, can be reused for the
        // read that follows.
        WriteVolume(device_, request);
        EXPECT_EQ(request.IoStatus.Status, STATUS_INVALID_PARAMETER) << "write, " << range.name;
        EXPECT_EQ(request.IoStatus.Information, 0u) << "write, " << range.name;

        // Clearing IoStatus between the two calls makes the read's zero Information its own
        // result.
        request.IoStatus = IO_STATUS_BLOCK{};
        ReadVolume(device_, request);
        EXPECT_EQ(request.IoStatus.Status, STATUS_INVALID_PARAMETER) << "read, " << range.name;
        EXPECT_EQ(request.IoStatus.Information, 0u) << "read, " << range.name;
        // A refused read must leave the buffer as it was, not partly filled.
        EXPECT_EQ(data, original) << "read, " << range.name;
    }
    EXPECT_TRUE(store_->Calls().empty());
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(EngineTest, ZeroLengthRequestSucceedsWithoutTouchingStore) {
    uint8_t unused = 0;
    VOLUME_REQUEST request;
    request.Offset = 4096;
    request.Length = 0;
    request.Buffer = &unused;
    request.IoStatus.Status = STATUS_DRIVER_INTERNAL_ERROR;
    // Zero length at a valid offset succeeds in both directions. Information is checked only after
    // the read.
    WriteVolume(device_, request);
    EXPECT_EQ(request.IoStatus.Status, STATUS_SUCCESS);
    request.IoStatus.Status = STATUS_DRIVER_INTERNAL_ERROR;
    ReadVolume(device_, request);
    EXPECT_EQ(request.IoStatus.Status, STATUS_SUCCESS);
    EXPECT_EQ(request.IoStatus.Information, 0u);
    EXPECT_TRUE(store_->Calls().empty());
}

TEST_F(EngineTest, VolumeWithoutMediaRefused) {
    // Dropping FileHandle destroys the store, so store_ would dangle. It is nulled at the end, and
    // TearDown checks only the allocator.
    device_.FileHandle.reset();
    std::vector<uint8_t> data;
    EXPECT_EQ(Read(0, 512, &data).Status, STATUS_NO_MEDIA_IN_DEVICE);
    EXPECT_EQ(Write(0, Pattern(512, 1)).Status, STATUS_NO_MEDIA_IN_DEVICE);
    store_ = nullptr;
}

// An encrypted device: volume offset x lives at device offset 0x10000 + x, with no
// map, no allocation and no 4094-entry bound.
class EngineDeviceTest : public EngineTest {
protected:
    // 5000 MiB, past the 4094 chunks a container with 1 MiB chunks can map.
    static constexpr int64_t kDeviceVolumeSize = 5000 * int64_t{C};
    void SetUp() override { MountDevice(kDeviceVolumeSize); }
};

TEST_F(EngineDeviceTest, VolumeOffsetStoredAtPartitionOffsetPlus64KiB) {
    // Beyond 4094 MiB, where a container with 1 MiB chunks would refuse.
    for (const int64_t offset : {int64_t{0}, 4500 * int64_t{C} + 512}) {
        // The seed is the offset truncated to 32 bits, so the two iterations write different
        // bytes.
        const std::vector<uint8_t> data = Pattern(8192, static_cast<uint32_t>(offset));
        store_->ClearCalls();
        const IO_STATUS_BLOCK io = Write(offset, data);
        ASSERT_EQ(io.Status, STATUS_SUCCESS);
        EXPECT_EQ(io.Information, data.size());
        // Exactly one store call: there is no map update, no read and no length change.
        ASSERT_EQ(store_->Calls().size(), 1u) << "one write, nothing else";
        // The whole request lands as one write at the fixed data offset plus the volume offset.
        EXPECT_EQ(store_->CountWritesOf(0x10000 + offset, 8192), 1u);

        uint8_t expected[kAesBlockSize];
        // The block 4096 bytes in must match single-block AES under the data key, as it does for
        // containers.
        AesEncryptBlock(&data[4096], expected, device_.EncryptContext.get());
        EXPECT_EQ(store_->Peek(0x10000 + offset + 4096, 16),
                  std::vector<uint8_t>(expected, expected + 16));

        std::vector<uint8_t> back;
        ASSERT_EQ(Read(offset, 8192, &back).Status, STATUS_SUCCESS);
        EXPECT_EQ(back, data);
    }
    EXPECT_EQ(store_->Length(), 0x10000 + kDeviceVolumeSize) << "a device never grows";
}

TEST_F(EngineDeviceTest, WriteMustEndWithinVolume) {
    // This first write ends exactly at the volume end and succeeds. The one below, 512 bytes
    // later, crosses the end by one sector and is refused whole, with no partial write.
    EXPECT_EQ(Write(kDeviceVolumeSize - 1024, Pattern(1024, 1)).Status, STATUS_SUCCESS);
    store_->ClearCalls();
    const IO_STATUS_BLOCK io = Write(kDeviceVolumeSize - 512, Pattern(1024, 1));
    EXPECT_EQ(io.Status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(io.Information, 0u);
    EXPECT_TRUE(store_->Calls().empty());
}

TEST_F(EngineDeviceTest, ReadPastEndOfPartitionFails) {
    std::vector<uint8_t> back;
    // Starting exactly at the volume end. Only failure is required, not a particular status.
    const IO_STATUS_BLOCK io = Read(kDeviceVolumeSize, 512, &back);
    EXPECT_FALSE(NT_SUCCESS(io.Status));
    EXPECT_EQ(io.Information, 0u);
}

}  // namespace
