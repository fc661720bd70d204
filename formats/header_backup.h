// Header backups of strong volumes: a copy of the whole header region a volume keeps
// before its data (1 MiB of a container, 64 KiB of a device), byte for byte. See
// docs/container-format.md.
//
// These functions decide what a restore may do; reading and writing files is the
// caller's job. A backup belongs to a volume when an active key slot of the volume
// carries the backup's volume identifier, or, when no slot of the volume is left, when
// a sector of the random fill before the record is the same in both: that fill is
// written once, when the volume is made, and never again.
#pragma once

#include <cstdint>
#include <span>

#include "formats/key_slots.h"
#include "formats/volume_info_record.h"

// The bytes of the header region of a volume with this record: a device's record has
// chunk size 0.
uint64_t HeaderRegionSize(const VOLUME_INFO_BODY& body);

// Whether a backup (volumeId: the identifier of the backup's slot the password opened)
// belongs to the volume whose current header is volumeHeader. Both spans hold at least
// the bytes up to the end of the key slots.
bool HeaderBackupBelongsToVolume(std::span<const uint8_t> volumeHeader, std::span<const uint8_t> backup,
                                 const uint8_t volumeId[kVolumeIdSize]);

// What a restore does with a container's chunk maps (0x10000 to 0x14000).
enum class ChunkMapsToRestore {
    kVolumes,   // the volume has a usable map, the backup's is the same or an earlier state: kept
    kBackups,   // the volume has no usable map: the backup's copies are written
    kConflict,  // both usable, and the backup's is no earlier state of the volume's: another volume
};

// Both spans hold a container's whole header. The driver only ever adds chunks to a map,
// so the volume's own usable map is newer than any backup of it; writing an older one
// back would lose the chunks allocated since.
ChunkMapsToRestore ChooseChunkMapsToRestore(std::span<const uint8_t> volumeHeader, std::span<const uint8_t> backup);
