/*
 * Checks the strong header builders for container and device volumes through one parameterized
 * fixture. A built header stores the volume information record under the strong magic with an
 * all-zero password digest. The compatible reader therefore reports the magic missing, while
 * ReadAnyVolumeInfoRecord accepts it and flags it strong. The master key sits in key slot 0, which
 * UnlockKeySlots opens only with the matching password; every other slot is all zero, and two
 * builds yield different master keys.
 */
#include "formats/strong_header.h"

#include <gtest/gtest.h>

#include <cstring>

#include "formats/chunk_map.h"
#include "formats/header.h"
#include "formats/volume_info_record.h"

namespace {

// One set of derivation parameters, shared by every build in this suite.
const KdfParameters kSmall{64, 1, 1};

struct HeaderCase {
    const char* name;
    bool container;
};

class StrongHeaderTest : public testing::TestWithParam<HeaderCase> {
protected:
    // Both kinds use a volume size of 8 << 30 bytes and the hint "cat". The container adds a chunk
    // size of 3 and a host path, while the device passes a device path and no chunk size.
    std::vector<uint8_t> Build(std::string_view password, MASTER_KEY* master) {
        return GetParam().container
                   ? BuildStrongContainerHeader(password, kSmall, 8ULL << 30, 3, u"/home/ann/Papers", 1, u"cat",
                                                DefaultHeaderKey(), master)
                   : BuildStrongDeviceHeader(password, kSmall, 8ULL << 30, u"\\Device\\Harddisk1\\Partition2", 1,
                                             u"cat", DefaultHeaderKey(), master);
    }
};

TEST_P(StrongHeaderTest, RecordKeepsItsFieldsUnderTheStrongMagicAndNoDigest) {
    MASTER_KEY master;
    const std::vector<uint8_t> header = Build("secret", &master);
    ASSERT_EQ(header.size(), GetParam().container ? kContainerHeaderSize : kDeviceHeaderSize);

    VOLUME_INFO_BODY body;
    EXPECT_EQ(ReadVolumeInfoRecord(header.data(), &body), kVolumeInfoMagicMissing)
        << "a reader of the compatible kind sees no record";
    bool strong = false;
    ASSERT_EQ(ReadAnyVolumeInfoRecord(header.data(), &body, &strong), kVolumeInfoValid);
    EXPECT_TRUE(strong);
    EXPECT_EQ(body.VolumeSize, 8ULL << 30);
    // Only a container records a chunk size; the device record keeps 0.
    EXPECT_EQ(body.ChunkSize, GetParam().container ? 3 : 0);
    EXPECT_EQ(LoadTextField(body.Hint), u"cat");
    for (uint8_t byte : body.PasswordDigest) ASSERT_EQ(byte, 0);

    if (GetParam().container) {
        CHUNK_MAP map;
        // The map is copied out of the header into an aligned struct before checking; a fresh
        // container has no chunks allocated.
        std::memcpy(&map, header.data() + kPrimaryMapOffset, sizeof(map));
        EXPECT_TRUE(ChunkMapUsable(map));
        EXPECT_EQ(CountAllocatedChunks(map), 0);
    }
}

TEST_P(StrongHeaderTest, SlotZeroHoldsTheMasterKeyAndTheOthersAreEmpty) {
    MASTER_KEY master;
    const std::vector<uint8_t> header = Build("secret", &master);
    // The two 32-byte halves of the master key differ, so it is not one 32-byte value written
    // twice.
    EXPECT_NE(std::memcmp(master.Bytes, master.Bytes + 32, 32), 0);
    const auto slots = LoadKeySlots(header.data());
    EXPECT_TRUE(KeySlotActive(slots[0]));
    for (uint32_t i = 1; i < kKeySlotCount; ++i) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&slots[i]);
        for (size_t b = 0; b < kKeySlotSize; ++b) ASSERT_EQ(bytes[b], 0) << "slot " << i;
    }
    MASTER_KEY opened;
    EXPECT_EQ(UnlockKeySlots("secret", slots, &opened), 0);
    EXPECT_EQ(std::memcmp(opened.Bytes, master.Bytes, kMasterKeySize), 0);
    // The correct password yields 0 and a password differing only in letter case yields -1.
    EXPECT_EQ(UnlockKeySlots("Secret", slots, &opened), -1);

    MASTER_KEY other;
    Build("secret", &other);
    EXPECT_NE(std::memcmp(other.Bytes, master.Bytes, kMasterKeySize), 0) << "a fresh key for every volume";
}

// Each instantiation is named after its case, so failures read as container or device.
INSTANTIATE_TEST_SUITE_P(Kinds, StrongHeaderTest,
                         testing::Values(HeaderCase{"container", true}, HeaderCase{"device", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
