// Where everything lies in a backing store. See docs/container-format.md.
//
// Container file                         Encrypted device (partition or disk)
//   0x000000  fill                         0x0000  fill
//   0x005C70  volume information record    0x5C70  volume information record
//   0x005F48  fill                         0x5F48  fill
//   0x010000  chunk map, primary copy      0x10000 volume data (volume offset x at 0x10000 + x)
//   0x012000  chunk map, backup copy
//   0x014000  fill
//   0x100000  chunk 1, chunk 2, ... (ChunkSize MiB each)
//
// All integers are little-endian.
#pragma once

#include <bit>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the on-disk records are laid out as little-endian structs");

inline constexpr uint64_t kMiB = 0x100000;
inline constexpr uint32_t kSectorSize = 512;
inline constexpr uint32_t kAesBlockSize = 16;

inline constexpr uint64_t kContainerHeaderSize = 0x100000;
inline constexpr uint64_t kDeviceHeaderSize = 0x10000;
inline constexpr uint64_t kRecordOffset = 0x5C70;
inline constexpr uint64_t kRecordSize = 728;
inline constexpr uint64_t kPrimaryMapOffset = 0x10000;
inline constexpr uint64_t kBackupMapOffset = 0x12000;
inline constexpr uint64_t kFirstChunkOffset = 0x100000;
inline constexpr uint64_t kDeviceDataOffset = 0x10000;

inline constexpr uint32_t kChunkMapEntries = 4094;
inline constexpr uint32_t kMinChunkSizeMiB = 1;
inline constexpr uint32_t kMaxChunkSizeMiB = 255;

// The enumeration's probe for an encrypted partition: 1024 bytes read at 0x5C00,
// the record's magic at offset 0x70 of that block.
inline constexpr uint64_t kProbeOffset = 0x5C00;
inline constexpr uint32_t kProbeLength = 1024;
