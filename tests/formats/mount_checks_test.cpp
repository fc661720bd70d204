/*
 * Tests the checks a volume description must pass before mounting. CheckMountDescription reports
 * the first fault it finds among the volume kind, the chunk size, the size as whole sectors, chunk
 * map coverage and the access path. IsNormalisedAbsolutePath, CheckDeviceVolumeSize and the
 * fault-to-status mapping are tested on their own. Container and Device build minimal
 * OPEN_VOLUME_INFORMATION values, and OfKind sets the volume kind on a copy.
 */
#include "formats/mount_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/layout.h"
#include "formats/text_field.h"

namespace {

OPEN_VOLUME_INFORMATION Container(int64_t volumeSize, uint8_t chunkSize, const char16_t* accessPath) {
    OPEN_VOLUME_INFORMATION volume{};
    volume.ChunkSize = chunkSize;
    volume.VolumeSize = volumeSize;
    // StoreTextField writes the path into the fixed field together with its terminator, as the
    // terminator test below relies on.
    StoreTextField(volume.AccessPath, accessPath);
    return volume;
}

OPEN_VOLUME_INFORMATION Device(int64_t volumeSize) {
    OPEN_VOLUME_INFORMATION volume{};
    volume.DeviceBacked = 1;
    volume.VolumeSize = volumeSize;
    return volume;
}

OPEN_VOLUME_INFORMATION OfKind(OPEN_VOLUME_INFORMATION volume, uint8_t kind) {
    volume.VolumeKind = kind;
    return volume;
}

struct DescriptionCase {
    const char* name;
    OPEN_VOLUME_INFORMATION volume;
    MountFault expected;
};

TEST(MountChecksTest, DescriptionsAreRefusedForTheirFirstFault) {
    // 4094 MiB in int64_t, so multiplying by 255 for the largest container cannot overflow.
    constexpr int64_t k4094MiB = int64_t{kChunkMapEntries} * static_cast<int64_t>(kMiB);
    // Kinds 0 and kVolumeKindStrong pass and others are refused. An empty access path is accepted;
    // only a non-empty path must be normalised. Sizes must be a positive multiple of 512, which
    // rules out 0, 513, negatives and INT64_MIN, and a container must fit in 4094 chunks, which
    // 2^62 bytes does not even at 255 MiB. Devices pass with no chunk size and no path.
    const DescriptionCase cases[] = {
        {"a usual container", Container(2LL << 30, 1, u"/home/ann/Folder"), MountFault::None},
        {"exactly what 4094 chunks hold", Container(k4094MiB * 255, 255, u""), MountFault::None},
        {"a device", Device(1LL << 40), MountFault::None},
        {"a strong container", OfKind(Container(2LL << 30, 1, u"/a"), kVolumeKindStrong), MountFault::None},
        {"a strong device", OfKind(Device(1LL << 40), kVolumeKindStrong), MountFault::None},
        {"a kind of 2", OfKind(Container(2LL << 30, 1, u"/a"), 2), MountFault::UnknownVolumeKind},
        {"a kind of 255 on a device", OfKind(Device(1LL << 40), 255), MountFault::UnknownVolumeKind},
        {"a container without a chunk size", Container(2LL << 30, 0, u"/a"), MountFault::NoChunkSize},
        {"a volume of 0 bytes", Container(0, 1, u"/a"), MountFault::VolumeSizeNotSectors},
        {"a volume of 513 bytes", Container(513, 1, u"/a"), MountFault::VolumeSizeNotSectors},
        {"a negative device volume", Device(-512), MountFault::VolumeSizeNotSectors},
        {"the smallest negative size", Device(INT64_MIN), MountFault::VolumeSizeNotSectors},
        {"one sector beyond 4094 chunks", Container(k4094MiB + 512, 1, u"/a"), MountFault::VolumeSizeBeyondChunkMap},
        {"2^62 bytes", Container(int64_t{1} << 62, 255, u"/a"), MountFault::VolumeSizeBeyondChunkMap},
        {"a relative access path", Container(1 << 20, 1, u"a/b"), MountFault::AccessPathNotNormalised},
    };
    for (const DescriptionCase& c : cases) {
        EXPECT_EQ(CheckMountDescription(c.volume), c.expected) << c.name;
    }
}

TEST(MountChecksTest, AccessPathMustBeTerminatedWithinItsField) {
    OPEN_VOLUME_INFORMATION volume = Container(1 << 20, 1, u"");
    // kPathChars - 1 units, starting with '/', leave exactly the last unit for the terminator.
    // Overwriting that unit leaves the field unterminated, which is refused as a path fault.
    std::u16string longest(kPathChars - 1, u'x');
    longest[0] = u'/';
    StoreTextField(volume.AccessPath, longest.c_str());
    EXPECT_EQ(CheckMountDescription(volume), MountFault::None) << "255 units and the terminator";
    volume.AccessPath[kPathChars - 1] = u'x';
    EXPECT_EQ(CheckMountDescription(volume), MountFault::AccessPathNotNormalised);
}

TEST(MountChecksTest, NormalisedAbsolutePaths) {
    const struct {
        const char16_t* path;
        bool normalised;
    } cases[] = {
        {u"/", true},           {u"/home/ann", true},  {u"/a b/ü/.hidden", true}, {u"/a/...", true},
        {u"", false},           {u"home", false},      {u"/home/", false},        {u"//home", false},
        {u"/home//ann", false}, {u"/./home", false},   {u"/home/.", false},       {u"/home/../etc", false},
        {u"/..", false},        {u"./home", false},
    };
    // A normalised path starts with '/' and has no trailing '/' except the root alone. It has no
    // empty, "." or ".." components, while "...", spaces, leading dots and non-ASCII names are
    // ordinary.
    for (const auto& c : cases) {
        const std::u16string path = c.path;
        // The narrowing copy is only for the failure message.
        EXPECT_EQ(IsNormalisedAbsolutePath(path), c.normalised) << std::string(path.begin(), path.end());
    }
}

TEST(MountChecksTest, DeviceVolumeMustFitAfterTheHeader) {
    const uint64_t partition = 64 * kMiB;
    // The room left on a 64 MiB partition after the device header.
    const int64_t room = static_cast<int64_t>(partition - kDeviceHeaderSize);
    EXPECT_EQ(CheckDeviceVolumeSize(room, partition), MountFault::None);
    EXPECT_EQ(CheckDeviceVolumeSize(room + 512, partition), MountFault::VolumeSizeBeyondDevice);
    // A partition smaller than its header, or of 0 bytes, is refused as too small rather than
    // wrapping around to a huge room.
    EXPECT_EQ(CheckDeviceVolumeSize(512, kDeviceHeaderSize - 1), MountFault::VolumeSizeBeyondDevice);
    EXPECT_EQ(CheckDeviceVolumeSize(512, 0), MountFault::VolumeSizeBeyondDevice);
    EXPECT_EQ(CheckDeviceVolumeSize(-512, partition), MountFault::VolumeSizeNotSectors);
}

// Each of these six faults maps to its own failing status with a refusal reason.
// VolumeSizeBeyondDevice deliberately shares the status of VolumeSizeBeyondChunkMap, and None maps
// to STATUS_SUCCESS, which has no reason.
TEST(MountChecksTest, EveryFaultHasItsOwnStatusAndAReason) {
    const MountFault faults[] = {MountFault::NoChunkSize,          MountFault::VolumeSizeNotSectors,
                                 MountFault::VolumeSizeBeyondChunkMap, MountFault::AccessPathNotNormalised,
                                 MountFault::ChunkMapsDamaged,     MountFault::ChunkMapInconsistent};
    for (const MountFault fault : faults) {
        const NTSTATUS status = MountFaultStatus(fault);
        EXPECT_FALSE(NT_SUCCESS(status));
        EXPECT_NE(MountRefusalReason(status), nullptr);
        for (const MountFault other : faults) {
            if (other != fault) {
                EXPECT_NE(MountFaultStatus(other), status);
            }
        }
    }
    EXPECT_EQ(MountFaultStatus(MountFault::VolumeSizeBeyondDevice),
              MountFaultStatus(MountFault::VolumeSizeBeyondChunkMap));
    EXPECT_EQ(MountFaultStatus(MountFault::None), STATUS_SUCCESS);
    EXPECT_EQ(MountRefusalReason(STATUS_SUCCESS), nullptr);
}

}  // namespace
