// The chunk map of a container: which chunk holds each ChunkSize range of the volume.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/layout.h"

#pragma pack(push, 1)
struct CHUNK_MAP {
    uint16_t Entries[kChunkMapEntries];  // 0: range not allocated; n: chunk n
    uint32_t Checksum;                   // Crc32 of the 8188 entry bytes
};
#pragma pack(pop)
static_assert(sizeof(CHUNK_MAP) == 8192);
static_assert(offsetof(CHUNK_MAP, Entries) == 0);
static_assert(offsetof(CHUNK_MAP, Checksum) == 8188);

// The checksum a map with these entries must carry.
uint32_t ComputeChunkMapChecksum(const CHUNK_MAP& map);
bool ChunkMapChecksumValid(const CHUNK_MAP& map);
// Stores the checksum of the current entries.
void SealChunkMap(CHUNK_MAP& map);
// Number of non-zero entries.
uint16_t CountAllocatedChunks(const CHUNK_MAP& map);
// True when the non-zero entries are exactly the numbers 1 to A, each once.
bool ChunkMapConsistent(const CHUNK_MAP& map);

// The checksum of a map with no chunk allocated.
inline constexpr uint32_t kEmptyChunkMapChecksum = 0xAAC184F9;
