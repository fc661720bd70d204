// The description of a backing store that the program sends to the driver to mount
// it, and that the driver returns (key zeroed) when asked what a device serves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/layout.h"

inline constexpr size_t kPathChars = 256;  // UTF-16 code units, terminator included

// The two kinds of volume. A compatible volume is keyed by its 32-byte password key and
// encrypts every 16-byte block on its own; a strong volume is keyed by a random 64-byte
// master key and encrypts every 512-byte sector with AES-256-XTS. Senders of the
// compatible kind put 0 in the byte that carries the kind, as they always have.
inline constexpr uint8_t kVolumeKindCompatible = 0;
inline constexpr uint8_t kVolumeKindStrong = 1;

#pragma pack(push, 1)
struct OPEN_VOLUME_INFORMATION {
    uint8_t ChunkSize;                 // MiB per chunk, 1..255; 0 for a device
    uint8_t DeviceBacked;              // 0 container file, 1 partition or disk
    uint8_t VolumeKind;                // kVolumeKindCompatible (0) or kVolumeKindStrong (1)
    uint8_t Reserved1;
    int64_t VolumeSize;                // bytes served by the device
    uint8_t Key[32];                   // AES-256 data key
    char16_t BackingPath[kPathChars];  // NT path the driver opens, zero-terminated
    char16_t AccessPath[kPathChars];   // folder a container is mounted on
    uint8_t OwnLetter;                 // device only
    uint8_t AccessLetter;              // device only
    uint8_t ReadOnly;                  // set by the driver at mount
    uint8_t Reserved2;
};

struct MOUNT_REQUEST {
    uint16_t DeviceNumber;
    OPEN_VOLUME_INFORMATION Volume;
};

// The mount request of a strong volume: the request above, whose Key holds the first
// half of the 64-byte master key (the XTS data key), followed by the second half (the
// XTS tweak key). A compatible volume is mounted with the plain MOUNT_REQUEST.
struct STRONG_MOUNT_REQUEST {
    MOUNT_REQUEST Request;
    uint8_t KeyTail[32];
};
#pragma pack(pop)

static_assert(sizeof(OPEN_VOLUME_INFORMATION) == 1072);
static_assert(offsetof(OPEN_VOLUME_INFORMATION, ChunkSize) == 0);
static_assert(offsetof(OPEN_VOLUME_INFORMATION, DeviceBacked) == 1);
static_assert(offsetof(OPEN_VOLUME_INFORMATION, VolumeKind) == 2);
static_assert(offsetof(OPEN_VOLUME_INFORMATION, Reserved1) == 3);
static_assert(offsetof(OPEN_VOLUME_INFORMATION, VolumeSize) == 4);
static_assert(offsetof(OPEN_VOLUME_INFORMATION, Key) == 12);
static_assert(offsetof(OPEN_VOLUME_INFORMATION, BackingPath) == 44);
static_assert(offsetof(OPEN_VOLUME_INFORMATION, AccessPath) == 556);
static_assert(offsetof(OPEN_VOLUME_INFORMATION, OwnLetter) == 1068);
static_assert(offsetof(OPEN_VOLUME_INFORMATION, AccessLetter) == 1069);
static_assert(offsetof(OPEN_VOLUME_INFORMATION, ReadOnly) == 1070);
static_assert(offsetof(OPEN_VOLUME_INFORMATION, Reserved2) == 1071);

static_assert(sizeof(MOUNT_REQUEST) == 1074);
static_assert(offsetof(MOUNT_REQUEST, DeviceNumber) == 0);
static_assert(offsetof(MOUNT_REQUEST, Volume) == 2);

static_assert(sizeof(STRONG_MOUNT_REQUEST) == 1106);
static_assert(offsetof(STRONG_MOUNT_REQUEST, KeyTail) == 1074);
