#include "formats/header_backup.h"

#include <algorithm>
#include <cstring>

#include "formats/chunk_map.h"
#include "formats/layout.h"

namespace {

// The fill that lies before the enumeration's probe block, in whole sectors.
constexpr uint64_t kFillSectors = kProbeOffset / kSectorSize;

// A sector of one repeated byte (a wiped header) proves nothing.
bool Uniform(const uint8_t* sector) {
    return std::all_of(sector, sector + kSectorSize, [&](uint8_t byte) { return byte == sector[0]; });
}

CHUNK_MAP MapAt(std::span<const uint8_t> header, uint64_t offset) {
    CHUNK_MAP map;
    std::memcpy(&map, header.data() + offset, sizeof(map));
    return map;
}

// The copy a mount would use, with whether there is one.
bool UsableMap(std::span<const uint8_t> header, CHUNK_MAP* map) {
    const CHUNK_MAP primary = MapAt(header, kPrimaryMapOffset);
    const CHUNK_MAP backup = MapAt(header, kBackupMapOffset);
    switch (ChooseChunkMapCopy(primary, backup)) {
        case ChunkMapCopy::Primary: *map = primary; return true;
        case ChunkMapCopy::Backup: *map = backup; return true;
        case ChunkMapCopy::None: return false;
    }
    return false;
}

}  // namespace

uint64_t HeaderRegionSize(const VOLUME_INFO_BODY& body) {
    return body.ChunkSize == 0 ? kDeviceHeaderSize : kContainerHeaderSize;
}

bool HeaderBackupBelongsToVolume(std::span<const uint8_t> volumeHeader, std::span<const uint8_t> backup,
                                 const uint8_t volumeId[kVolumeIdSize]) {
    if (volumeHeader.size() < kKeySlotAreaEnd || backup.size() < kKeySlotAreaEnd) return false;
    // The volume's own slots name it, when any is left.
    bool anyActive = false;
    for (const KEY_SLOT& slot : LoadKeySlots(volumeHeader.data())) {
        if (!KeySlotActive(slot)) continue;
        anyActive = true;
        if (std::memcmp(slot.VolumeId, volumeId, kVolumeIdSize) == 0) return true;
    }
    if (anyActive) return false;
    // Else the random fill: a sector of it equal in both cannot happen by chance.
    for (uint64_t sector = 0; sector < kFillSectors; ++sector) {
        const uint8_t* ours = volumeHeader.data() + sector * kSectorSize;
        const uint8_t* theirs = backup.data() + sector * kSectorSize;
        if (!Uniform(ours) && std::memcmp(ours, theirs, kSectorSize) == 0) return true;
    }
    return false;
}

ChunkMapsToRestore ChooseChunkMapsToRestore(std::span<const uint8_t> volumeHeader, std::span<const uint8_t> backup) {
    CHUNK_MAP volumeMap;
    if (!UsableMap(volumeHeader, &volumeMap)) return ChunkMapsToRestore::kBackups;
    CHUNK_MAP backupMap;
    if (!UsableMap(backup, &backupMap)) return ChunkMapsToRestore::kVolumes;
    const bool same = std::memcmp(volumeMap.Entries, backupMap.Entries, sizeof(volumeMap.Entries)) == 0;
    return same || ChunkMapIsEarlierState(backupMap, volumeMap) ? ChunkMapsToRestore::kVolumes
                                                                : ChunkMapsToRestore::kConflict;
}
