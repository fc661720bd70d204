/*
 * Checks the standard disk, CD-ROM, storage, volume and mount-manager control codes against one 2
 * GiB volume mounted on device 1 by the fixture. A table gives the exact output size each code
 * needs, with the status and byte count for a buffer one byte short. Further tests decode the
 * answers field by field through offsetof, check that the mount-manager queries report the length
 * they need when the buffer is too small, and that write protection and a missing medium are
 * reported before any input is looked at.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/kernel/disk_structures.h"
#include "platform/kernel/control_codes.h"
#include "tests/driver/driver_fixture.h"

namespace {

// Returns a zero T when the bytes end before offset + sizeof(T), so short answers compare as 0
// instead of reading past the vector.
template <typename T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The raw UTF-16 code units in host byte order, without a terminator, as the mount-manager answers
// carry names.
std::vector<uint8_t> Utf16Bytes(std::u16string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return {bytes, bytes + text.size() * sizeof(char16_t)};
}

// An empty vector when from lies past the end, so a short answer fails the comparison instead of
// faulting.
std::vector<uint8_t> Tail(const std::vector<uint8_t>& bytes, size_t from) {
    return from <= bytes.size() ? std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(from), bytes.end())
                                : std::vector<uint8_t>{};
}

class StandardControlsTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        device_ = MountNew(MakeContainer("a.kvx", 2 * kTestGiB));
        // The name checks below expect Disk1 and NimbrelB, so the volume must be on device 1.
        ASSERT_EQ(device_, 1);
    }
    ControlResult Ask(ULONG code, std::span<const uint8_t> input, ULONG outputLength) {
        return Control(DiskName(device_), code, input, outputLength);
    }
    uint16_t device_ = 0;
};

// The answer sizes and refusals of every standard code, short buffers included.
TEST_F(StandardControlsTest, EachCodeAnswersWithItsSizeAndRefusesShortBuffers) {
    const std::vector<uint8_t> oneByte(1), verify = [] {
        // VERIFY_INFORMATION is 16 bytes with padding, so the 15-byte input in the table is one
        // byte too short; 4096 is the length the driver reports back.
        VERIFY_INFORMATION v{0, 4096, 0};
        std::vector<uint8_t> bytes(sizeof(v));
        std::memcpy(bytes.data(), &v, sizeof(v));
        return bytes;
    }();
    struct Case {
        const char* what;
        ULONG code;
        std::vector<uint8_t> input;
        ULONG outputLength;
        NTSTATUS expected;
        uint64_t information;
    };
    // Each code succeeds with information equal to the size it needs, and fails with
    // STATUS_BUFFER_TOO_SMALL and 0 when given one byte less.
    const std::vector<Case> cases = {
        {"geometry", IOCTL_DISK_GET_DRIVE_GEOMETRY, {}, 24, STATUS_SUCCESS, 24},
        {"geometry, 23 bytes", IOCTL_DISK_GET_DRIVE_GEOMETRY, {}, 23, STATUS_BUFFER_TOO_SMALL, 0},
        {"CD-ROM geometry", IOCTL_CDROM_GET_DRIVE_GEOMETRY, {}, 24, STATUS_SUCCESS, 24},
        {"CD-ROM geometry, 23 bytes", IOCTL_CDROM_GET_DRIVE_GEOMETRY, {}, 23, STATUS_BUFFER_TOO_SMALL, 0},
        {"media types", IOCTL_DISK_GET_MEDIA_TYPES, {}, 24, STATUS_SUCCESS, 24},
        {"length", IOCTL_DISK_GET_LENGTH_INFO, {}, 8, STATUS_SUCCESS, 8},
        {"length, 7 bytes", IOCTL_DISK_GET_LENGTH_INFO, {}, 7, STATUS_BUFFER_TOO_SMALL, 0},
        {"partition", IOCTL_DISK_GET_PARTITION_INFO, {}, 32, STATUS_SUCCESS, 32},
        {"partition, 31 bytes", IOCTL_DISK_GET_PARTITION_INFO, {}, 31, STATUS_BUFFER_TOO_SMALL, 0},
        {"partition ex", IOCTL_DISK_GET_PARTITION_INFO_EX, {}, 144, STATUS_SUCCESS, 144},
        {"partition ex, 143 bytes", IOCTL_DISK_GET_PARTITION_INFO_EX, {}, 143, STATUS_BUFFER_TOO_SMALL, 0},
        {"writable", IOCTL_DISK_IS_WRITABLE, {}, 0, STATUS_SUCCESS, 0},
        {"set partition", IOCTL_DISK_SET_PARTITION_INFO, oneByte, 0, STATUS_SUCCESS, 0},
        {"set partition without input", IOCTL_DISK_SET_PARTITION_INFO, {}, 0, STATUS_INVALID_PARAMETER, 0},
        {"verify: its length back", IOCTL_DISK_VERIFY, verify, 0, STATUS_SUCCESS, 4096},
        {"verify, 15 bytes", IOCTL_DISK_VERIFY, std::vector<uint8_t>(15), 0, STATUS_INVALID_PARAMETER, 0},
        {"check verify", IOCTL_DISK_CHECK_VERIFY, {}, 0, STATUS_SUCCESS, 0},
        {"media removal", IOCTL_DISK_MEDIA_REMOVAL, {}, 0, STATUS_SUCCESS, 0},
        {"CD-ROM check verify", IOCTL_CDROM_CHECK_VERIFY, {}, 0, STATUS_SUCCESS, 0},
        {"storage check verify", IOCTL_STORAGE_CHECK_VERIFY, {}, 0, STATUS_SUCCESS, 0},
        {"storage check verify 2", IOCTL_STORAGE_CHECK_VERIFY2, {}, 0, STATUS_SUCCESS, 0},
        {"storage media removal", IOCTL_STORAGE_MEDIA_REMOVAL, {}, 0, STATUS_SUCCESS, 0},
        {"volume online", IOCTL_VOLUME_ONLINE, {}, 0, STATUS_SUCCESS, 0},
        {"table of contents", IOCTL_CDROM_READ_TOC, {}, 804, STATUS_SUCCESS, 804},
        {"table of contents, 803 bytes", IOCTL_CDROM_READ_TOC, {}, 803, STATUS_BUFFER_TOO_SMALL, 0},
        {"device name, 3 bytes", IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, {}, 3, STATUS_BUFFER_TOO_SMALL, 0},
        {"unique ID, 3 bytes", IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, {}, 3, STATUS_BUFFER_TOO_SMALL, 0},
        {"suggested link, 5 bytes", IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME, {}, 5, STATUS_BUFFER_TOO_SMALL, 0},
        {"an unknown code",
         CTL_CODE(FILE_DEVICE_DISK, 0x7FF, METHOD_BUFFERED, FILE_ANY_ACCESS),
         {},
         64,
         STATUS_INVALID_DEVICE_REQUEST,
         0},
    };
    for (const Case& c : cases) {
        const ControlResult result = Ask(c.code, c.input, c.outputLength);
        // Status and count are checked separately, each tagged with its case label.
        EXPECT_STATUS(c.expected, result.status) << c.what;
        EXPECT_EQ(result.information, c.information) << c.what;
    }
}

TEST_F(StandardControlsTest, TwoGibibyteVolumeDescribesItselfAsOneUnpartitionedDisk) {
    const ControlResult geometry = Ask(IOCTL_DISK_GET_DRIVE_GEOMETRY, {}, 24);
    // 2 GiB ÷ (2 tracks × 32 sectors × 512 bytes) = 2^31 ÷ 32768 = 65536 cylinders.
    EXPECT_EQ(At<int64_t>(geometry.output, offsetof(DISK_GEOMETRY, Cylinders)), 65536);
    EXPECT_EQ(At<uint32_t>(geometry.output, offsetof(DISK_GEOMETRY, MediaType)), FixedMedia);
    EXPECT_EQ(At<uint32_t>(geometry.output, offsetof(DISK_GEOMETRY, TracksPerCylinder)), 2u);
    EXPECT_EQ(At<uint32_t>(geometry.output, offsetof(DISK_GEOMETRY, SectorsPerTrack)), 32u);
    EXPECT_EQ(At<uint32_t>(geometry.output, offsetof(DISK_GEOMETRY, BytesPerSector)), 512u);
    // The media-types answer must match the geometry byte for byte.
    EXPECT_EQ(Ask(IOCTL_DISK_GET_MEDIA_TYPES, {}, 24).output, geometry.output);

    EXPECT_EQ(At<int64_t>(Ask(IOCTL_DISK_GET_LENGTH_INFO, {}, 8).output, 0), int64_t{2 * kTestGiB});

    // Only the length and HiddenSectors are set; every other field must be zero.
    PARTITION_INFORMATION partition{};
    partition.PartitionLength = 2 * kTestGiB;
    partition.HiddenSectors = 1;
    std::vector<uint8_t> expected(sizeof(partition));
    std::memcpy(expected.data(), &partition, sizeof(partition));
    EXPECT_EQ(Ask(IOCTL_DISK_GET_PARTITION_INFO, {}, 32).output, expected);

    // All 144 bytes are zero except the length; a zero partition style is MBR.
    std::vector<uint8_t> expectedEx(144, 0);
    const int64_t length = 2 * kTestGiB;
    std::memcpy(expectedEx.data() + offsetof(PARTITION_INFORMATION_EX, PartitionLength), &length, sizeof(length));
    EXPECT_EQ(Ask(IOCTL_DISK_GET_PARTITION_INFO_EX, {}, 144).output, expectedEx);

    std::vector<uint8_t> toc(804, 0);
    toc[2] = 1;  // first track
    toc[3] = 1;  // last track
    toc[5] = 4;  // the first track's control: a data track
    EXPECT_EQ(Ask(IOCTL_CDROM_READ_TOC, {}, 804).output, toc);
}

TEST_F(StandardControlsTest, MountDeviceQueriesGiveNamesOrTheLengthTheyNeed) {
    const std::u16string deviceName = u"\\Device\\Nimbrel\\Disk1";
    const std::u16string linkName = u"\\DosDevices\\NimbrelB";

    ControlResult name = Ask(IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, {}, 4);
    // A 4-byte buffer holds only the fixed header: the status is STATUS_BUFFER_OVERFLOW and the
    // length field gives the 42 bytes needed for the 21-character name.
    EXPECT_STATUS(STATUS_BUFFER_OVERFLOW, name.status);
    EXPECT_EQ(name.information, 4u);
    EXPECT_EQ(At<uint16_t>(name.output, 0), 2 * deviceName.size()) << "the length needed";
    // 2 + 42 = 44 bytes fit the length field and the name.
    name = Ask(IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, {}, 2 + 2 * deviceName.size());
    EXPECT_STATUS(STATUS_SUCCESS, name.status);
    EXPECT_EQ(name.information, 2 + 2 * deviceName.size());
    EXPECT_EQ(Tail(name.output, 2), Utf16Bytes(deviceName));

    ControlResult id = Ask(IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, {}, 8);
    EXPECT_STATUS(STATUS_BUFFER_OVERFLOW, id.status);
    // An 8-byte buffer is one short of 2 + 7, so only the 4-byte header comes back, giving the
    // length 7.
    EXPECT_EQ(id.information, 4u);
    EXPECT_EQ(At<uint16_t>(id.output, 0), 7);
    id = Ask(IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, {}, 9);
    EXPECT_STATUS(STATUS_SUCCESS, id.status);
    EXPECT_EQ(id.information, 9u);
    EXPECT_EQ(std::string(id.output.begin() + 2, id.output.end()), "kvx1.0B");

    ControlResult link = Ask(IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME, {}, 6);
    EXPECT_STATUS(STATUS_BUFFER_OVERFLOW, link.status);
    EXPECT_EQ(link.information, 6u);
    // The flag is 0 in the fixed header; the length for the 20-character link, 40 bytes, sits at
    // offset 2.
    EXPECT_EQ(link.output[0], 0) << "UseOnlyIfThereAreNoOtherLinks";
    EXPECT_EQ(At<uint16_t>(link.output, 2), 2 * linkName.size());
    // 4 + 40 = 44 bytes fit the header and the link name.
    link = Ask(IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME, {}, 4 + 2 * linkName.size());
    EXPECT_STATUS(STATUS_SUCCESS, link.status);
    EXPECT_EQ(link.information, 4 + 2 * linkName.size());
    EXPECT_EQ(Tail(link.output, 4), Utf16Bytes(linkName));
}

TEST_F(StandardControlsTest, ReadOnlyVolumeIsWriteProtectedBeforeAnyInputCheck) {
    const uint16_t readOnly = Allocate(true);
    ASSERT_STATUS(STATUS_SUCCESS, Mount(readOnly, MakeContainer("b.kvx", 2 * kTestGiB, 2)));
    EXPECT_STATUS(STATUS_MEDIA_WRITE_PROTECTED, Control(DiskName(readOnly), IOCTL_DISK_IS_WRITABLE, {}, 0).status);
    // Without media this call is refused with STATUS_INVALID_PARAMETER in the table; here
    // STATUS_MEDIA_WRITE_PROTECTED comes first, so write protection is checked before the input.
    EXPECT_STATUS(STATUS_MEDIA_WRITE_PROTECTED,
                  Control(DiskName(readOnly), IOCTL_DISK_SET_PARTITION_INFO, {}, 0).status);
}

TEST_F(StandardControlsTest, DevicesWithoutMediaAnswerEveryStandardCodeWithNoMediaInDevice) {
    const uint16_t empty = Allocate(false);
    // The empty device must differ from the fixture's mounted one, or the check would not test a
    // device without media.
    ASSERT_NE(empty, device_);
    // The control device's link and the empty device, both without media.
    for (std::u16string device : {std::u16string(u"\\??\\NimbrelA"), DiskName(empty)}) {
        for (ULONG code : {IOCTL_DISK_GET_DRIVE_GEOMETRY, IOCTL_DISK_GET_LENGTH_INFO, IOCTL_DISK_IS_WRITABLE,
                           IOCTL_STORAGE_CHECK_VERIFY, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, IOCTL_CDROM_READ_TOC,
                           CTL_CODE(FILE_DEVICE_DISK, 0x7FF, METHOD_BUFFERED, FILE_ANY_ACCESS)}) {
            const ControlResult result = Control(device, code, {}, 1024);
            // An unknown code gets STATUS_NO_MEDIA_IN_DEVICE too, so the media check comes before
            // any dispatch by code.
            EXPECT_STATUS(STATUS_NO_MEDIA_IN_DEVICE, result.status) << std::hex << code;
            EXPECT_EQ(result.information, 0u);
        }
    }
}

}  // namespace
