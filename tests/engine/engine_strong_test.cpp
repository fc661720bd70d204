// The engine on strong volumes: every 512-byte sector under AES-256-XTS with its volume
// sector number as the tweak, wherever the sector is stored; unallocated ranges read as
// zeros. Chunk allocation and the maps are those of the compatible kind.
#include <cstring>
#include <set>
#include <string>

#include "crypto/aes_xts.h"
#include "formats/layout.h"
#include "tests/engine/engine_fixture.h"

namespace {

class EngineStrongTest : public EngineTest {
protected:
    void SetUp() override {
        // Mounts the default container first, because MakeStrong needs device_.Volume in place.
        EngineTest::SetUp();
        MakeStrong();
    }

    // What a sector run of plaintext must look like on disk.
    std::vector<uint8_t> ExpectedCiphertext(uint64_t volumeOffset, const std::vector<uint8_t>& plain) {
        // A fresh context from xtsKey_, independent of device_. Sectors are numbered from
        // volumeOffset / kSectorSize, so the result depends on the volume position only, never on
        // the storage slot. plain must be a whole number of sectors.
        XTS_CONTEXT context{};
        EXPECT_EQ(XtsSetKey(xtsKey_, &context), 0);
        std::vector<uint8_t> sealed(plain.size());
        XtsEncryptSectors(context, volumeOffset / kSectorSize, plain.data(), sealed.data(), plain.size() / kSectorSize);
        return sealed;
    }
};

TEST_F(EngineStrongTest, SectorsAreStoredUnderXtsWithTheirVolumeSectorNumber) {
    // The last range first: it is stored in chunk 1, the tweak still its volume sector.
    const uint64_t late = 3000 * kChunk + 4096;
    const std::vector<uint8_t> first = Pattern(8192, 1), second = Pattern(4096, 2);
    // Chunk 3000 is allocated first and so gets slot 1, yet its first sector must still use tweak
    // 3000·2048 + 8 = 6144008.
    ASSERT_EQ(Write(static_cast<int64_t>(late), first).Status, STATUS_SUCCESS);
    ASSERT_EQ(Write(512, second).Status, STATUS_SUCCESS);
    EXPECT_EQ(store_->Peek(StoredOffsetOf(late), first.size()), ExpectedCiphertext(late, first));
    EXPECT_EQ(store_->Peek(StoredOffsetOf(512), second.size()), ExpectedCiphertext(512, second));

    std::vector<uint8_t> back;
    ASSERT_EQ(Read(static_cast<int64_t>(late), 8192, &back).Status, STATUS_SUCCESS);
    EXPECT_EQ(back, first);
}

TEST_F(EngineStrongTest, WriteAcrossThreeChunksReadsBackWhole) {
    // kChunk-1024 for 2 MiB covers the last 1 KiB of chunk 0, all of chunk 1 and most of chunk 2,
    // so three chunks get allocated.
    const uint64_t offset = kChunk - 1024;
    const std::vector<uint8_t> data = Pattern(2 * kChunk, 3);
    ASSERT_EQ(Write(static_cast<int64_t>(offset), data).Status, STATUS_SUCCESS);
    EXPECT_EQ(device_.AllocatedChunks, 3);
    std::vector<uint8_t> back;
    ASSERT_EQ(Read(static_cast<int64_t>(offset), static_cast<uint32_t>(data.size()), &back).Status, STATUS_SUCCESS);
    EXPECT_EQ(back, data);
}

TEST_F(EngineStrongTest, UnallocatedRangesReadAsZerosBesideStoredOnes) {
    const std::vector<uint8_t> data = Pattern(4096, 4);
    ASSERT_EQ(Write(static_cast<int64_t>(kChunk - 4096), data).Status, STATUS_SUCCESS);
    store_->ClearCalls();
    std::vector<uint8_t> back;
    ASSERT_EQ(Read(static_cast<int64_t>(kChunk - 4096), 8192, &back).Status, STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 4096, back.end()), std::vector<uint8_t>(4096, 0));
    // Chunk 1 is unallocated, so its 4 KiB is filled with zeros without any store access.
    EXPECT_EQ(store_->Calls().size(), 1u) << "only the stored piece is read";

    // A chunk far from any write reads as zeros too.
    ASSERT_EQ(Read(static_cast<int64_t>(500 * kChunk), 4096, &back).Status, STATUS_SUCCESS);
    EXPECT_EQ(back, std::vector<uint8_t>(4096, 0));
}

// Equal plaintext never shows: a chunk of zeros leaves no 16-byte block repeated.
TEST_F(EngineStrongTest, ZeroFilledChunkRepeatsNoBlock) {
    ASSERT_EQ(Write(0, std::vector<uint8_t>(kChunk, 0)).Status, STATUS_SUCCESS);
    const std::vector<uint8_t> stored = store_->Peek(kFirstChunkOffset, kChunk);
    std::set<std::string> blocks;
    for (size_t at = 0; at < stored.size(); at += kAesBlockSize) {
        blocks.insert(std::string(stored.begin() + at, stored.begin() + at + kAesBlockSize));
    }
    // 65536 distinct blocks means no 16-byte ciphertext repeats inside the chunk, even though
    // every plaintext block is equal.
    EXPECT_EQ(blocks.size(), kChunk / kAesBlockSize);
}

TEST_F(EngineStrongTest, PlannedTransferGivesTheSameBytesAsTheThread) {
    ASSERT_EQ(Write(0, Pattern(65536, 5)).Status, STATUS_SUCCESS);
    std::vector<uint8_t> direct;
    // The range starts 32 KiB in, so half of it was written and half was not.
    ASSERT_EQ(Read(32768, 65536, &direct).Status, STATUS_SUCCESS);

    std::vector<uint8_t> planned(65536, 0xA5);
    VOLUME_REQUEST request;
    request.Offset = 32768;
    request.Length = 65536;
    request.Buffer = planned.data();
    PLANNED_TRANSFER plan;
    // Planning and carrying out the transfer by hand, with the device's own allocator, must give
    // bytes identical to the ordinary read path.
    ASSERT_TRUE(PlanTransfer(device_, request, false, &plan));
    CarryOutTransfer(plan, *device_.Buffers, request);
    EXPECT_EQ(request.IoStatus.Status, STATUS_SUCCESS);
    EXPECT_EQ(planned, direct);
}

TEST_F(EngineStrongTest, StrongVolumeWithoutItsXtsScheduleHasNoMedia) {
    // MakeStrong already released the AES contexts, so without XTS there is no schedule left and
    // the volume reports no media.
    device_.XtsContext.reset();
    std::vector<uint8_t> back;
    EXPECT_EQ(Read(0, 512, &back).Status, STATUS_NO_MEDIA_IN_DEVICE);
}

class EngineStrongDeviceTest : public EngineStrongTest {
protected:
    void SetUp() override {
        // Replaces the base SetUp's container with a 64-chunk device, then makes it strong.
        MountDevice(64 * kChunk);
        MakeStrong();
    }
};

TEST_F(EngineStrongDeviceTest, TweakIsTheVolumeSectorNotThePartitionSector) {
    const std::vector<uint8_t> data = Pattern(2048, 6);
    ASSERT_EQ(Write(1024, data).Status, STATUS_SUCCESS);
    // Stored at kDeviceDataOffset + 1024, but enciphered with tweak 1024 / 512 = 2, the volume
    // sector, not the partition sector.
    EXPECT_EQ(store_->Peek(static_cast<int64_t>(kDeviceDataOffset) + 1024, data.size()), ExpectedCiphertext(1024, data));
    std::vector<uint8_t> back;
    ASSERT_EQ(Read(1024, 2048, &back).Status, STATUS_SUCCESS);
    EXPECT_EQ(back, data);
}

}  // namespace
