/*
 * Answers the standard disk, CD-ROM, storage, volume and mount-device control codes for a mounted
 * volume. It writes the byte layouts of disk_structures.h into the request's system buffer and
 * returns the status and Information as an IO_STATUS_BLOCK. Geometry, length and partition answers
 * derive from VolumeSize alone. The verify, check and media-removal codes succeed without touching
 * the backing store. The mount-device queries build names from the device number with the same
 * functions that name the driver's objects, so the mount manager sees the names the driver uses.
 */
#include "driver/kernel/standard_controls.h"

#include <cstring>
#include <string>

#include "driver/kernel/disk_structures.h"
#include "driver/kernel/nimbrel_names.h"
#include "formats/layout.h"
#include "platform/kernel/control_codes.h"

namespace {

// One cylinder is 32 × 2 = 64 sectors.
constexpr uint32_t kSectorsPerTrack = 32;
constexpr uint32_t kTracksPerCylinder = 2;
// "kvx1.0" and then 'A' + the device number modulo 256.
constexpr char kUniqueIdPrefix[] = "kvx1.0";
// Six prefix characters (sizeof minus the terminator) plus one letter for the device: 7 bytes.
constexpr uint16_t kUniqueIdLength = sizeof(kUniqueIdPrefix) - 1 + 1;

IO_STATUS_BLOCK Answer(NTSTATUS status, ULONG_PTR information) { return {status, information}; }

template <typename Record>
IO_STATUS_BLOCK AnswerWith(const Record& record, uint8_t* buffer, ULONG outputLength) {
    // A fixed record is only ever written whole; a smaller room gets nothing written and
    // Information 0.
    if (outputLength < sizeof(Record)) return Answer(STATUS_BUFFER_TOO_SMALL, 0);
    std::memcpy(buffer, &record, sizeof(Record));
    return Answer(STATUS_SUCCESS, sizeof(Record));
}

DISK_GEOMETRY Geometry(int64_t volumeSize) {
    DISK_GEOMETRY geometry{};
    // Unsigned, rounded down at each step.
    geometry.Cylinders =
        static_cast<int64_t>(static_cast<uint64_t>(volumeSize) / kSectorSize / kSectorsPerTrack / kTracksPerCylinder);
    geometry.MediaType = FixedMedia;
    geometry.TracksPerCylinder = kTracksPerCylinder;
    geometry.SectorsPerTrack = kSectorsPerTrack;
    geometry.BytesPerSector = kSectorSize;
    return geometry;
}

PARTITION_INFORMATION PartitionInformation(int64_t volumeSize) {
    PARTITION_INFORMATION partition{};
    partition.PartitionLength = volumeSize;
    // StartingOffset, PartitionNumber and PartitionType stay 0.
    partition.HiddenSectors = 1;
    return partition;
}

PARTITION_INFORMATION_EX PartitionInformationEx(int64_t volumeSize) {
    PARTITION_INFORMATION_EX partition;
    // PartitionStyle 0 is MBR, and the Mbr fields, including PartitionId, are all zero.
    std::memset(&partition, 0, sizeof(partition));  // every byte not set below is 0
    partition.PartitionLength = volumeSize;
    return partition;
}

IO_STATUS_BLOCK AnswerTableOfContents(uint8_t* buffer, ULONG outputLength) {
    // The table describes a single track, number 1, marked as a data track in the first entry.
    if (outputLength < kCdromTocSize) return Answer(STATUS_BUFFER_TOO_SMALL, 0);
    std::memset(buffer, 0, kCdromTocSize);
    buffer[kCdromTocFirstTrack] = 1;
    buffer[kCdromTocLastTrack] = 1;
    buffer[kCdromTocFirstEntryControl] = kCdromDataTrackControl;
    return Answer(STATUS_SUCCESS, kCdromTocSize);
}

// A length-prefixed answer: header bytes (the length at lengthOffset among them), then
// the payload. The header is always written; a room too small for the payload is
// STATUS_BUFFER_OVERFLOW with Information minimumOutput, the size of the bare record.
IO_STATUS_BLOCK AnswerLengthPrefixed(uint8_t* buffer, ULONG outputLength, ULONG minimumOutput, ULONG headerSize,
                                     ULONG lengthOffset, const void* payload, uint16_t payloadLength) {
    if (outputLength < minimumOutput) return Answer(STATUS_BUFFER_TOO_SMALL, 0);
    std::memset(buffer, 0, headerSize);
    std::memcpy(buffer + lengthOffset, &payloadLength, sizeof(payloadLength));
    // Device 0's name is 42 bytes. With 4 bytes of room the header is written with NameLength 42
    // and the answer is STATUS_BUFFER_OVERFLOW with Information 4; with 44 bytes of room it is
    // success with Information 44.
    if (outputLength < headerSize + payloadLength) return Answer(STATUS_BUFFER_OVERFLOW, minimumOutput);
    std::memcpy(buffer + headerSize, payload, payloadLength);
    return Answer(STATUS_SUCCESS, headerSize + payloadLength);
}

IO_STATUS_BLOCK AnswerDeviceName(uint16_t deviceNumber, uint8_t* buffer, ULONG outputLength) {
    // MOUNTDEV_NAME: NameLength, then the name; 4 bytes bare.
    const std::u16string name = VolumeDeviceName(deviceNumber);
    return AnswerLengthPrefixed(buffer, outputLength, 4, kMountdevNameHeader, 0, name.data(), NameBytes(name));
}

IO_STATUS_BLOCK AnswerUniqueId(uint16_t deviceNumber, uint8_t* buffer, ULONG outputLength) {
    // MOUNTDEV_UNIQUE_ID: UniqueIdLength, then the ID; 4 bytes bare.
    uint8_t uniqueId[kUniqueIdLength];
    std::memcpy(uniqueId, kUniqueIdPrefix, kUniqueIdLength - 1);
    // Device numbers that are 256 apart get the same final byte.
    uniqueId[kUniqueIdLength - 1] = static_cast<uint8_t>('A' + deviceNumber % 256);
    return AnswerLengthPrefixed(buffer, outputLength, 4, kMountdevUniqueIdHeader, 0, uniqueId, kUniqueIdLength);
}

IO_STATUS_BLOCK AnswerSuggestedLink(uint16_t deviceNumber, uint8_t* buffer, ULONG outputLength) {
    // MOUNTDEV_SUGGESTED_LINK_NAME: UseOnlyIfThereAreNoOtherLinks (FALSE), a pad byte,
    // NameLength, then the name; 6 bytes bare.
    const std::u16string name = VolumeLinkName(deviceNumber);
    // The length sits at offset 2, after the boolean and the pad byte; the boolean stays FALSE
    // from the memset of the header.
    return AnswerLengthPrefixed(buffer, outputLength, 6, kMountdevSuggestedLinkHeader, 2, name.data(), NameBytes(name));
}

}  // namespace

IO_STATUS_BLOCK AnswerStandardControl(const VOLUME_DEVICE_EXTENSION& record, ULONG code, void* systemBuffer,
                                      ULONG inputLength, ULONG outputLength) {
    auto* buffer = static_cast<uint8_t*>(systemBuffer);
    // Read before the switch for every code, so record.Volume must be set even for codes that
    // never use the size.
    const int64_t volumeSize = record.Volume->VolumeSize;
    switch (code) {
        case IOCTL_DISK_GET_DRIVE_GEOMETRY:
        case IOCTL_CDROM_GET_DRIVE_GEOMETRY:
        case IOCTL_DISK_GET_MEDIA_TYPES:
            // All three codes get the same geometry record.
            return AnswerWith(Geometry(volumeSize), buffer, outputLength);
        case IOCTL_DISK_GET_LENGTH_INFO:
            return AnswerWith(GET_LENGTH_INFORMATION{volumeSize}, buffer, outputLength);
        case IOCTL_DISK_GET_PARTITION_INFO:
            return AnswerWith(PartitionInformation(volumeSize), buffer, outputLength);
        case IOCTL_DISK_GET_PARTITION_INFO_EX:
            return AnswerWith(PartitionInformationEx(volumeSize), buffer, outputLength);
        case IOCTL_DISK_IS_WRITABLE:
            // The answer is the status alone; no data is written.
            return Answer(record.ReadOnly ? STATUS_MEDIA_WRITE_PROTECTED : STATUS_SUCCESS, 0);
        case IOCTL_DISK_SET_PARTITION_INFO:
            if (record.ReadOnly) return Answer(STATUS_MEDIA_WRITE_PROTECTED, 0);
            // The input is never read beyond this length check.
            if (inputLength < 1) return Answer(STATUS_INVALID_PARAMETER, 0);
            return Answer(STATUS_SUCCESS, 0);  // nothing to change: there is no partition table
        case IOCTL_DISK_VERIFY: {
            if (inputLength < sizeof(VERIFY_INFORMATION)) return Answer(STATUS_INVALID_PARAMETER, 0);
            VERIFY_INFORMATION verify;
            // The system buffer holds the input at its start.
            std::memcpy(&verify, buffer, sizeof(verify));
            return Answer(STATUS_SUCCESS, verify.Length);  // nothing is read
        }
        case IOCTL_DISK_CHECK_VERIFY:
        case IOCTL_DISK_MEDIA_REMOVAL:
        case IOCTL_CDROM_CHECK_VERIFY:
        case IOCTL_STORAGE_CHECK_VERIFY:
        case IOCTL_STORAGE_CHECK_VERIFY2:
        case IOCTL_STORAGE_MEDIA_REMOVAL:
        case IOCTL_VOLUME_ONLINE:
            // These codes succeed with no data, because nothing is removable and there is nothing
            // to check.
            return Answer(STATUS_SUCCESS, 0);
        case IOCTL_CDROM_READ_TOC:
            return AnswerTableOfContents(buffer, outputLength);
        case IOCTL_MOUNTDEV_QUERY_DEVICE_NAME:
            return AnswerDeviceName(record.DeviceNumber, buffer, outputLength);
        case IOCTL_MOUNTDEV_QUERY_UNIQUE_ID:
            return AnswerUniqueId(record.DeviceNumber, buffer, outputLength);
        case IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME:
            return AnswerSuggestedLink(record.DeviceNumber, buffer, outputLength);
        default:
            // Any other code is refused without touching the buffer.
            return Answer(STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}
