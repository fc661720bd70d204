// How a container request splits over chunks: pure arithmetic, all in 64 bits.
//
// With C the chunk size in bytes, a request of length bytes at volume offset
// offset touches map entries first .. first + count - 1 and falls into count
// pieces, one per entry:
//
//   rem   = offset mod C             where the request starts inside its first chunk
//   first = floor(offset / C)
//   count = ceil((rem + length) / C)
//
//   piece k          buffer offset    length
//   only (count 1)   0                length
//   first (k 0)      0                C - rem
//   last             k*C - rem        length - (k*C - rem)
//   any other        k*C - rem        C
//
// A piece whose entry e is non-zero is stored at 0x100000 + (e - 1)*C, plus rem
// for piece 0.
#pragma once

#include <cstdint>

struct ChunkGeometry {
    uint64_t ChunkBytes = 0;  // C
    uint64_t Length = 0;      // the request's length
    uint64_t Rem = 0;
    uint64_t First = 0;
    uint64_t Count = 0;
};

struct ChunkPiece {
    uint64_t MapIndex = 0;      // first + k
    uint64_t BufferOffset = 0;  // into the request's buffer
    uint64_t Length = 0;
};

// chunkBytes must not be 0; offset must not be negative.
ChunkGeometry ComputeChunkGeometry(int64_t offset, uint32_t length, uint64_t chunkBytes);

// False when the request touches map entry 4094 or beyond.
bool ChunkGeometryWithinMap(const ChunkGeometry& geometry);

// Piece k, 0 <= k < geometry.Count.
ChunkPiece GetChunkPiece(const ChunkGeometry& geometry, uint64_t k);

// Where piece k lies in the container file when its map entry is entry (non-zero).
uint64_t StoredPieceOffset(const ChunkGeometry& geometry, uint64_t k, uint16_t entry);
