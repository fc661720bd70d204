// Building the header area of a new backing store: the bytes the program writes
// once, when a volume is created. Writing them to disk is the caller's job.
//
//   container: 1 MiB  = fill, record at 0x5C70, empty primary chunk map at 0x10000
//                       (the backup area at 0x12000 keeps its fill until the driver
//                       allocates the first chunk)
//   device:   64 KiB  = fill, record at 0x5C70
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/header_key.h"
#include "formats/password_key.h"

// The chunk size in MiB for a container volume of volumeSize bytes:
// floor(volumeSize / 1 MiB / 4094) + 1, so the map's 4094 entries cover the volume.
// 0 when that exceeds 255: such a volume cannot be made.
uint8_t ChooseChunkSize(uint64_t volumeSize);

// True when chunkSize is 1 to 255 and 4094 chunks of it hold volumeSize bytes.
bool ChunkMapCoversVolume(uint64_t volumeSize, uint8_t chunkSize);

// Fills the buffer from the system's random source (getrandom). False when the
// source fails; the buffer's contents are then unspecified.
bool FillRandom(std::span<uint8_t> buffer);

// The 1 MiB header of a new container. folderPath and hint are zero-terminated
// UTF-16 (null is empty). Empty when the chunk size does not cover the volume or the
// random source fails.
std::vector<uint8_t> BuildContainerHeader(const PASSWORD_KEY& key, uint64_t volumeSize,
                                          uint8_t chunkSize, const char16_t* folderPath,
                                          uint8_t hintFlag, const char16_t* hint,
                                          const HeaderKey& headerKey = DefaultHeaderKey());

// The 64 KiB header of a new encrypted device. The record keeps the full device
// length and chunk size 0; devicePath is the partition's NT device path. Empty when
// the device is not longer than the header or the random source fails.
std::vector<uint8_t> BuildDeviceHeader(const PASSWORD_KEY& key, uint64_t deviceLength,
                                       const char16_t* devicePath, uint8_t hintFlag,
                                       const char16_t* hint,
                                       const HeaderKey& headerKey = DefaultHeaderKey());
