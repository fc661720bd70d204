/*
 * Checks and compares copies of the chunk map. A CRC-32 over the 4094 entries guards each copy,
 * and a copy is usable only when that checksum matches and its non-zero entries number the chunks
 * 1 to A with no gap or repeat. ChooseChunkMapCopy prefers the primary copy.
 * ChunkMapIsEarlierState tells whether one usable copy holds part of another's allocations, and
 * ChunkMapWithinVolume checks that no chunk is mapped past the volume's end.
 */
#include "formats/chunk_map.h"

#include <bitset>

#include "crypto/crc32.h"

uint32_t ComputeChunkMapChecksum(const CHUNK_MAP& map) {
    // Through the map's own address: the packed entries may not be 2-byte aligned.
    return Crc32(&map, offsetof(CHUNK_MAP, Checksum));
}

bool ChunkMapChecksumValid(const CHUNK_MAP& map) {
    return ComputeChunkMapChecksum(map) == map.Checksum;
}

void SealChunkMap(CHUNK_MAP& map) { map.Checksum = ComputeChunkMapChecksum(map); }

uint16_t CountAllocatedChunks(const CHUNK_MAP& map) {
    uint16_t count = 0;
    for (uint32_t i = 0; i < kChunkMapEntries; ++i) {
        if (map.Entries[i] != 0) {
            ++count;
        }
    }
    return count;
}

bool ChunkMapConsistent(const CHUNK_MAP& map) {
    // A distinct non-zero entries whose largest is A are exactly the numbers 1 to A.
    std::bitset<kChunkMapEntries + 1> seen;
    uint32_t count = 0;
    uint32_t largest = 0;
    for (uint32_t i = 0; i < kChunkMapEntries; ++i) {
        const uint16_t entry = map.Entries[i];
        if (entry == 0) {
            continue;
        }
        if (entry > kChunkMapEntries || seen.test(entry)) {
            return false;
        }
        seen.set(entry);
        ++count;
        largest = entry > largest ? entry : largest;
    }
    // Entries {1, 3} give count 2 and largest 3, a gap, so false; {2, 1} give 2 and 2, so true. An
    // all-zero map gives 0 and 0 and counts as consistent.
    return largest == count;
}

bool ChunkMapUsable(const CHUNK_MAP& map) { return ChunkMapChecksumValid(map) && ChunkMapConsistent(map); }

ChunkMapCopy ChooseChunkMapCopy(const CHUNK_MAP& primary, const CHUNK_MAP& backup) {
    if (ChunkMapUsable(primary)) return ChunkMapCopy::Primary;
    return ChunkMapUsable(backup) ? ChunkMapCopy::Backup : ChunkMapCopy::None;
}

bool ChunkMapIsEarlierState(const CHUNK_MAP& older, const CHUNK_MAP& newer) {
    if (!ChunkMapUsable(older) || !ChunkMapUsable(newer)) return false;
    // Equal counts fail too, so a map is never an earlier state of an identical one.
    if (CountAllocatedChunks(older) >= CountAllocatedChunks(newer)) return false;
    for (uint32_t i = 0; i < kChunkMapEntries; ++i) {
        if (older.Entries[i] != 0 && older.Entries[i] != newer.Entries[i]) return false;
    }
    return true;
}

bool ChunkMapWithinVolume(const CHUNK_MAP& map, uint64_t volumeSize, uint64_t chunkBytes) {
    // The first index whose range starts at or beyond the end of the volume.
    const uint64_t firstOutside = volumeSize / chunkBytes + (volumeSize % chunkBytes != 0 ? 1 : 0);
    // For a 5 MiB volume and 2 MiB chunks, firstOutside is 2 + 1 = 3: index 2 covers the partial
    // last range, and entries from 3 on must be 0.
    for (uint64_t i = firstOutside; i < kChunkMapEntries; ++i) {
        if (map.Entries[i] != 0) return false;
    }
    return true;
}
