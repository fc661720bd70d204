// Building the header area of a new strong volume: the header of the compatible kind
// (fill, an empty chunk map in a container), its record written with the strong magic
// and an all-zero password digest, the key slots zeroed, and slot 0 holding a fresh
// random master key under the password. See docs/container-format.md.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "formats/header_key.h"
#include "formats/key_slots.h"

// A fresh master key from the kernel's random source, its halves different. False when
// the source fails.
bool MakeMasterKey(MASTER_KEY* master);

// The 1 MiB header of a new strong container; *master receives the volume's key (the
// caller mounts with it without deriving again). Empty when the chunk size does not
// cover the volume, or the random source or Argon2id fails.
std::vector<uint8_t> BuildStrongContainerHeader(std::string_view password, const KdfParameters& parameters,
                                                uint64_t volumeSize, uint8_t chunkSize, const char16_t* folderPath,
                                                uint8_t hintFlag, const char16_t* hint, const HeaderKey& headerKey,
                                                MASTER_KEY* master);

// The 64 KiB header of a new strong device, as BuildDeviceHeader lays it out.
std::vector<uint8_t> BuildStrongDeviceHeader(std::string_view password, const KdfParameters& parameters,
                                             uint64_t deviceLength, const char16_t* devicePath, uint8_t hintFlag,
                                             const char16_t* hint, const HeaderKey& headerKey, MASTER_KEY* master);
