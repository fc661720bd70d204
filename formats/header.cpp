/*
 * Builds the header area written once when a volume is created. Both builders fill the whole area
 * with random bytes first and then write the volume information record into it. A container also
 * gets a sealed, all-zero primary chunk map, so its backup map area stays random fill.
 * ChooseChunkSize and ChunkMapCoversVolume pick and check the chunk size a container record
 * carries.
 */
#include "formats/header.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "formats/chunk_map.h"
#include "formats/layout.h"
#include "formats/volume_info_record.h"

uint8_t ChooseChunkSize(uint64_t volumeSize) {
    // For 10240 MiB, 10240 / 4094 is 2, so 3 MiB chunks cover 12282 MiB; an exact 4094 MiB also
    // gives 2, one more than it needs.
    const uint64_t chunkSize = volumeSize / kMiB / kChunkMapEntries + 1;
    return chunkSize > kMaxChunkSizeMiB ? 0 : static_cast<uint8_t>(chunkSize);
}

bool ChunkMapCoversVolume(uint64_t volumeSize, uint8_t chunkSize) {
    // At most 255 MiB * 4094, far from overflowing.
    const uint64_t covered = uint64_t{chunkSize} * kMiB * kChunkMapEntries;
    return chunkSize >= kMinChunkSizeMiB && volumeSize <= covered;
}

bool FillRandom(std::span<uint8_t> buffer) {
    size_t filled = 0;
    while (filled < buffer.size()) {
        // Large requests may come back short, or be interrupted by a signal.
        const ssize_t got = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    return true;
}

std::vector<uint8_t> BuildContainerHeader(const PASSWORD_KEY& key, uint64_t volumeSize,
                                          uint8_t chunkSize, const char16_t* folderPath,
                                          uint8_t hintFlag, const char16_t* hint,
                                          const HeaderKey& headerKey) {
    if (!ChunkMapCoversVolume(volumeSize, chunkSize)) {
        return {};
    }
    std::vector<uint8_t> header(kContainerHeaderSize);
    if (!FillRandom(header)) {
        return {};
    }

    // Zero entries mean no chunk is allocated; sealing stores their checksum so this copy passes
    // ChunkMapUsable.
    CHUNK_MAP emptyMap{};
    SealChunkMap(emptyMap);
    std::memcpy(header.data() + kPrimaryMapOffset, &emptyMap, sizeof(emptyMap));

    WriteVolumeInfoRecord(header.data(), key, volumeSize, chunkSize, folderPath, hintFlag,
                          hint, headerKey);
    return header;
}

std::vector<uint8_t> BuildDeviceHeader(const PASSWORD_KEY& key, uint64_t deviceLength,
                                       const char16_t* devicePath, uint8_t hintFlag,
                                       const char16_t* hint, const HeaderKey& headerKey) {
    // A device no longer than its 64 KiB header would leave no bytes for volume data.
    if (deviceLength <= kDeviceHeaderSize) {
        return {};
    }
    std::vector<uint8_t> header(kDeviceHeaderSize);
    if (!FillRandom(header)) {
        return {};
    }
    WriteVolumeInfoRecord(header.data(), key, deviceLength, 0, devicePath, hintFlag, hint,
                          headerKey);
    return header;
}
