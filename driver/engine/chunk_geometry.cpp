/*
 * Splits a request over fixed-size chunks by the arithmetic in the header: the geometry is
 * computed once, then each piece is derived from it by index, so callers loop k from 0 to Count
 * and place each allocated piece with StoredPieceOffset.
 */
#include "driver/engine/chunk_geometry.h"

#include "formats/layout.h"

ChunkGeometry ComputeChunkGeometry(int64_t offset, uint32_t length, uint64_t chunkBytes) {
    const uint64_t start = static_cast<uint64_t>(offset);
    ChunkGeometry geometry;
    geometry.ChunkBytes = chunkBytes;
    geometry.Length = length;
    geometry.Rem = start % chunkBytes;
    geometry.First = start / chunkBytes;
    // Example with C of 1048576: offset 1052672 gives Rem 4096 and First 1; length 1048576 gives
    // Count 2, pieces of 1044480 and 4096 bytes, the second at buffer offset 1044480.
    geometry.Count = (geometry.Rem + length + chunkBytes - 1) / chunkBytes;
    return geometry;
}

bool ChunkGeometryWithinMap(const ChunkGeometry& geometry) {
    // First can be as large as 2^63 / C; Count is at most 2^32 + 1, so the sum
    // cannot wrap.
    return geometry.First + geometry.Count <= kChunkMapEntries;
}

ChunkPiece GetChunkPiece(const ChunkGeometry& geometry, uint64_t k) {
    const uint64_t c = geometry.ChunkBytes;
    ChunkPiece piece;
    piece.MapIndex = geometry.First + k;
    if (geometry.Count == 1) {
        piece.BufferOffset = 0;
        piece.Length = geometry.Length;
    } else if (k == 0) {
        piece.BufferOffset = 0;
        piece.Length = c - geometry.Rem;
    } else if (k == geometry.Count - 1) {
        piece.BufferOffset = k * c - geometry.Rem;
        piece.Length = geometry.Length - piece.BufferOffset;
    } else {
        piece.BufferOffset = k * c - geometry.Rem;
        piece.Length = c;
    }
    return piece;
}

uint64_t StoredPieceOffset(const ChunkGeometry& geometry, uint64_t k, uint16_t entry) {
    // Entry 0 means unallocated, so entry 1 is the first chunk, at kFirstChunkOffset.
    const uint64_t chunkStart = kFirstChunkOffset + (uint64_t{entry} - 1) * geometry.ChunkBytes;
    return k == 0 ? chunkStart + geometry.Rem : chunkStart;
}
