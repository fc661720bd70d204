/*
 * Tests building the volume headers. ChooseChunkSize and ChunkMapCoversVolume pick a chunk size in
 * MiB whose 4094 map entries reach over the whole volume. A container header is 1 MiB: random
 * fill, a volume info record, a sealed empty primary chunk map, and a backup map area left as
 * fill. A device header is 64 KiB and has no chunk size. Either builder returns an empty vector
 * when it refuses its arguments.
 */
#include "formats/header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "formats/chunk_map.h"
#include "formats/layout.h"
#include "formats/volume_info_record.h"

namespace {

constexpr uint64_t kGiB = 1024 * kMiB;

PASSWORD_KEY SampleKey() {
    PASSWORD_KEY key{};
    EXPECT_EQ(MakePasswordKey("tessellate", &key), PasswordKeyResult::Ok);
    return key;
}

CHUNK_MAP MapAt(const std::vector<uint8_t>& header, uint64_t offset) {
    CHUNK_MAP map;
    std::memcpy(&map, header.data() + offset, sizeof(map));
    return map;
}

bool AllBytesEqual(const uint8_t* bytes, size_t length, uint8_t value) {
    return std::all_of(bytes, bytes + length, [value](uint8_t b) { return b == value; });
}

// The chunk size is floor(volume / 4094 MiB) + 1, and 0 once that passes 255. For example, 100 GiB
// = 102400 MiB and 102400 / 4094 = 25.01, which gives 26. Exactly 4094 MiB already gives 2, and
// 255 × 4094 MiB would need 256, so it gives 0.
TEST(ChooseChunkSizeTest, FollowsTheFormulaAndRefusesBeyond255) {
    const struct {
        uint64_t volumeSize;
        uint8_t chunkSize;
    } cases[] = {
        {0, 1},
        {2048 * kMiB, 1},
        {4094 * kMiB - 1, 1},
        {4094 * kMiB, 2},
        {4094 * kMiB + 1, 2},
        {2 * 4094 * kMiB - 1, 2},
        {100 * kGiB, 26},
        {1024000 * kMiB, 251},
        {255 * 4094 * kMiB - 1, 255},
        {255 * 4094 * kMiB, 0},
        {std::numeric_limits<uint64_t>::max(), 0},
    };
    for (const auto& c : cases) {
        const uint8_t chunkSize = ChooseChunkSize(c.volumeSize);
        EXPECT_EQ(chunkSize, c.chunkSize) << c.volumeSize;
        if (chunkSize != 0) {
            EXPECT_TRUE(ChunkMapCoversVolume(c.volumeSize, chunkSize)) << c.volumeSize;
        }
    }
}

TEST(ChooseChunkSizeTest, CoverageNeedsEveryVolumeByteInsideTheMap) {
    // Coverage holds while the volume is at most 4094 × chunk size MiB. A chunk size of 0 covers
    // nothing, not even an empty volume.
    EXPECT_TRUE(ChunkMapCoversVolume(4094 * kMiB, 1));
    EXPECT_FALSE(ChunkMapCoversVolume(4094 * kMiB + 1, 1));
    EXPECT_TRUE(ChunkMapCoversVolume(1024000 * kMiB, 251));
    EXPECT_FALSE(ChunkMapCoversVolume(0, 0));
}

TEST(FillRandomTest, FillsLargeBuffersWithChangingBytes) {
    std::vector<uint8_t> first(kContainerHeaderSize, 0);
    std::vector<uint8_t> second(kContainerHeaderSize, 0);
    // Each buffer is a full 1 MiB, so FillRandom must handle a length far beyond one small
    // request.
    ASSERT_TRUE(FillRandom(first));
    ASSERT_TRUE(FillRandom(second));
    EXPECT_NE(first, second);
    // The tail is filled too, not only the first bytes a short read would give.
    EXPECT_FALSE(AllBytesEqual(first.data() + first.size() - 4096, 4096, 0));
}

class ContainerHeaderTest : public ::testing::Test {
protected:
    const PASSWORD_KEY key = SampleKey();
    const uint64_t volumeSize = 100 * kGiB;
    // For 100 GiB this is 26, the value the record test expects back.
    const uint8_t chunkSize = ChooseChunkSize(100 * kGiB);

    std::vector<uint8_t> Build() {
        return BuildContainerHeader(key, volumeSize, chunkSize, u"/home/ann/Projects", 1,
                                    u"first pet");
    }
};

TEST_F(ContainerHeaderTest, IsOneMiBWithAnEmptySealedPrimaryMap) {
    const std::vector<uint8_t> header = Build();
    ASSERT_EQ(header.size(), kContainerHeaderSize);
    // The primary map area holds 8188 zero bytes of entries followed by the empty map's checksum,
    // the same bytes SealChunkMap gives an empty CHUNK_MAP.
    EXPECT_TRUE(AllBytesEqual(header.data() + kPrimaryMapOffset, 8188, 0));
    const uint8_t checksum[4] = {0xF9, 0x84, 0xC1, 0xAA};
    EXPECT_EQ(0, std::memcmp(header.data() + kPrimaryMapOffset + 8188, checksum, 4));
    EXPECT_TRUE(ChunkMapChecksumValid(MapAt(header, kPrimaryMapOffset)));
}

TEST_F(ContainerHeaderTest, RecordHoldsTheVolumeDescription) {
    const std::vector<uint8_t> header = Build();
    ASSERT_FALSE(header.empty());
    VOLUME_INFO_BODY body;
    // ReadVolumeInfoRecord is handed the start of the whole header, not kRecordOffset. The fields
    // it returns carry the size, chunk size, hint flag, path, hint and a password check that
    // accepts the key used to build the header.
    ASSERT_EQ(ReadVolumeInfoRecord(header.data(), &body), kVolumeInfoValid);
    EXPECT_EQ(body.VolumeSize, volumeSize);
    EXPECT_EQ(body.ChunkSize, 26);
    EXPECT_EQ(body.HintFlag, 1);
    EXPECT_EQ(LoadTextField(body.Path), u"/home/ann/Projects");
    EXPECT_EQ(LoadTextField(body.Hint), u"first pet");
    EXPECT_TRUE(CheckPassword(body, key));
}

TEST_F(ContainerHeaderTest, BackupAreaAndTheRestKeepTheirFill) {
    const std::vector<uint8_t> first = Build();
    const std::vector<uint8_t> second = Build();
    ASSERT_EQ(first.size(), kContainerHeaderSize);
    ASSERT_EQ(second.size(), kContainerHeaderSize);
    // Until the first chunk is allocated the backup copy is fill, not a map.
    EXPECT_FALSE(ChunkMapChecksumValid(MapAt(first, kBackupMapOffset)));
    // The backup area is neither a valid map nor zeros, so a reader can never mistake it for an
    // empty backup copy.
    EXPECT_FALSE(AllBytesEqual(first.data() + kBackupMapOffset, 8192, 0));
    // Fill differs between two headers in every fill region; the record and map do not.
    const struct {
        uint64_t begin;
        uint64_t end;
    } fillRegions[] = {{0, kRecordOffset},
                       {kRecordEnd, kPrimaryMapOffset},
                       {kBackupMapOffset, kContainerHeaderSize}};
    for (const auto& region : fillRegions) {
        EXPECT_NE(0, std::memcmp(first.data() + region.begin, second.data() + region.begin,
                                 region.end - region.begin))
            << "fill at " << region.begin;
    }
    EXPECT_EQ(0, std::memcmp(first.data() + kRecordOffset, second.data() + kRecordOffset,
                             kRecordSize));
    EXPECT_EQ(0, std::memcmp(first.data() + kPrimaryMapOffset, second.data() + kPrimaryMapOffset,
                             8192));
}

// For 100 GiB, 25 MiB chunks reach only 25 × 4094 = 102350 MiB, short of 102400, so the build is
// refused. Chunk size 0 is refused as well, while 255 is accepted because any larger size still
// covers the volume.
TEST_F(ContainerHeaderTest, RefusesAChunkSizeThatDoesNotCoverTheVolume) {
    EXPECT_TRUE(BuildContainerHeader(key, volumeSize, 0, u"/x", 1, u"").empty());
    EXPECT_TRUE(BuildContainerHeader(key, volumeSize, 25, u"/x", 1, u"").empty());
    EXPECT_EQ(BuildContainerHeader(key, volumeSize, 255, u"/x", 1, u"").size(),
              kContainerHeaderSize);
}

TEST(DeviceHeaderTest, Is64KiBWithTheFullDeviceLengthAndNoChunkSize) {
    const PASSWORD_KEY key = SampleKey();
    // One sector beyond a whole number of GiB. The record stores this full device length
    // unchanged.
    const uint64_t deviceLength = 32 * kGiB + 512;
    const std::vector<uint8_t> header =
        BuildDeviceHeader(key, deviceLength, u"\\Device\\Harddisk1\\Partition2", 1, u"");
    ASSERT_EQ(header.size(), kDeviceHeaderSize);

    VOLUME_INFO_BODY body;
    ASSERT_EQ(ReadVolumeInfoRecord(header.data(), &body), kVolumeInfoValid);
    EXPECT_EQ(body.VolumeSize, deviceLength);
    EXPECT_EQ(body.ChunkSize, 0);
    EXPECT_EQ(LoadTextField(body.Path), u"\\Device\\Harddisk1\\Partition2");
    EXPECT_TRUE(CheckPassword(body, key));
    // The bytes before the record are not one repeated value, so the device header gets fill as
    // well.
    EXPECT_FALSE(AllBytesEqual(header.data(), kRecordOffset, header[0]));
}

TEST(DeviceHeaderTest, RefusesADeviceNoLongerThanItsHeader) {
    const PASSWORD_KEY key = SampleKey();
    // A device only as long as its header leaves no room for a volume and is refused. One more
    // sector is enough.
    EXPECT_TRUE(BuildDeviceHeader(key, kDeviceHeaderSize, u"\\Device\\Harddisk1\\Partition1", 1,
                                  u"")
                    .empty());
    EXPECT_EQ(BuildDeviceHeader(key, kDeviceHeaderSize + 512, u"\\Device\\Harddisk1\\Partition1",
                                1, u"")
                  .size(),
              kDeviceHeaderSize);
}

}  // namespace
