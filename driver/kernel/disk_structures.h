// The records the standard disk and mount-device codes answer with, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t FixedMedia = 12;

#pragma pack(push, 1)
struct DISK_GEOMETRY {
    int64_t Cylinders;
    uint32_t MediaType;
    uint32_t TracksPerCylinder;
    uint32_t SectorsPerTrack;
    uint32_t BytesPerSector;
};

struct GET_LENGTH_INFORMATION {
    int64_t Length;
};

struct VERIFY_INFORMATION {
    int64_t StartingOffset;
    uint32_t Length;
    uint32_t Padding;
};
#pragma pack(pop)

struct PARTITION_INFORMATION {  // natural alignment, 32 bytes
    int64_t StartingOffset;
    int64_t PartitionLength;
    uint32_t HiddenSectors;
    uint32_t PartitionNumber;
    uint8_t PartitionType;
    uint8_t BootIndicator;
    uint8_t RecognizedPartition;
    uint8_t RewritePartition;
};

struct PARTITION_INFORMATION_MBR {
    uint8_t PartitionType;
    uint8_t BootIndicator;
    uint8_t RecognizedPartition;
    uint8_t Padding;
    uint32_t HiddenSectors;
    uint8_t PartitionId[16];  // a GUID in later layouts; zero here
};

struct PARTITION_INFORMATION_EX {  // 144 bytes
    uint32_t PartitionStyle;       // 0: MBR
    uint32_t Padding1;
    int64_t StartingOffset;
    int64_t PartitionLength;
    uint32_t PartitionNumber;
    uint8_t RewritePartition;
    uint8_t IsServicePartition;
    uint8_t Padding2[2];
    union {
        PARTITION_INFORMATION_MBR Mbr;
        uint8_t Gpt[112];
    };
};

static_assert(sizeof(DISK_GEOMETRY) == 24);
static_assert(offsetof(DISK_GEOMETRY, MediaType) == 8);
static_assert(offsetof(DISK_GEOMETRY, BytesPerSector) == 20);
static_assert(sizeof(GET_LENGTH_INFORMATION) == 8);
static_assert(sizeof(VERIFY_INFORMATION) == 16);
static_assert(offsetof(VERIFY_INFORMATION, Length) == 8);
static_assert(sizeof(PARTITION_INFORMATION) == 32);
static_assert(offsetof(PARTITION_INFORMATION, HiddenSectors) == 16);
static_assert(offsetof(PARTITION_INFORMATION, PartitionType) == 24);
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144);
static_assert(offsetof(PARTITION_INFORMATION_EX, StartingOffset) == 8);
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionNumber) == 24);
static_assert(offsetof(PARTITION_INFORMATION_EX, RewritePartition) == 28);
static_assert(offsetof(PARTITION_INFORMATION_EX, Mbr) == 32);

// CDROM_TOC, 804 bytes: Length[2], FirstTrack, LastTrack, then 100 eight-byte track
// entries (Reserved, Control in the low half-byte and Adr in the high one, ...).
inline constexpr uint32_t kCdromTocSize = 804;
inline constexpr size_t kCdromTocFirstTrack = 2;
inline constexpr size_t kCdromTocLastTrack = 3;
inline constexpr size_t kCdromTocFirstEntryControl = 5;
inline constexpr uint8_t kCdromDataTrackControl = 4;

// Variable-length answers of the mount-device codes: a length, then the name or ID.
inline constexpr uint32_t kMountdevNameHeader = 2;            // MOUNTDEV_NAME.NameLength
inline constexpr uint32_t kMountdevUniqueIdHeader = 2;        // MOUNTDEV_UNIQUE_ID.UniqueIdLength
inline constexpr uint32_t kMountdevSuggestedLinkHeader = 4;   // UseOnlyIfThereAreNoOtherLinks, NameLength
