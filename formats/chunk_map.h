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
// A copy a mount can use: its checksum matches and it is consistent. A duplicate or
// out-of-range chunk number would let two volume ranges share a chunk, or a new chunk
// take one already in use.
bool ChunkMapUsable(const CHUNK_MAP& map);

// The copy a mount uses: the primary when it is usable, else the backup when it is.
enum class ChunkMapCopy { Primary, Backup, None };
ChunkMapCopy ChooseChunkMapCopy(const CHUNK_MAP& primary, const CHUNK_MAP& backup);

// True when older is an earlier state of newer: both usable, older has fewer chunks
// and every chunk it has sits where newer has it. Chunks are numbered in the order
// they are allocated, so this is what the backup copy holds when the host stopped
// between the two map writes of an allocation.
bool ChunkMapIsEarlierState(const CHUNK_MAP& older, const CHUNK_MAP& newer);

// True when no entry at or beyond the volume's last chunk index names a chunk:
// entry i covers volume bytes i*C to (i+1)*C - 1, and none of them lies at or past
// volumeSize. chunkBytes must not be 0.
bool ChunkMapWithinVolume(const CHUNK_MAP& map, uint64_t volumeSize, uint64_t chunkBytes);

// The checksum of a map with no chunk allocated.
inline constexpr uint32_t kEmptyChunkMapChecksum = 0xAAC184F9;
