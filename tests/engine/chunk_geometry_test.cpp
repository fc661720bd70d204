/*
 * Checks the chunk arithmetic that splits a volume byte range into per-chunk pieces.
 * ComputeChunkGeometry yields Rem (the offset inside the first chunk), First (its map index) and
 * Count (the number of chunks touched). GetChunkPiece gives piece k its map index, buffer offset
 * and length. ChunkGeometryWithinMap tests a range against the 4094 map entries, and
 * StoredPieceOffset turns a piece plus its map entry into a container file offset.
 */
#include "driver/engine/chunk_geometry.h"

#include <gtest/gtest.h>

#include <vector>

#include "formats/layout.h"

namespace {

constexpr uint64_t MiB = 1024 * 1024;

struct PieceRow {
    uint64_t bufferOffset;
    uint64_t length;
};

// One expected result per range. When pieces is empty, only Rem, First and Count are checked for
// that row.
struct GeometryRow {
    const char* name;
    int64_t offset;
    uint32_t length;
    uint64_t chunkBytes;
    uint64_t rem;
    uint64_t first;
    uint64_t count;
    std::vector<PieceRow> pieces;
};

// Example: CrossesOneBoundary, with offset MiB-512 and length 1024, gives Rem MiB-512, First 0 and
// Count 2. Piece 0 takes 512 bytes up to the chunk end, and piece 1 takes the rest from buffer
// offset 512. In the last row, 512 bytes fill chunk 4000, and 4 GiB-1 KiB remain across 255 MiB
// chunks. That needs 17 more chunks, so Count is 18.
const std::vector<GeometryRow> kRows = {
    {"OneSectorAtStart", 0, 512, MiB, 0, 0, 1, {{0, 512}}},
    {"OneSectorInsideChunk", 3 * MiB + 4096, 512, MiB, 4096, 3, 1, {{0, 512}}},
    {"EndsExactlyAtChunkEnd", MiB - 1024, 1024, MiB, MiB - 1024, 0, 1, {{0, 1024}}},
    {"WholeChunk", 2 * MiB, MiB, MiB, 0, 2, 1, {{0, MiB}}},
    {"CrossesOneBoundary", MiB - 512, 1024, MiB, MiB - 512, 0, 2, {{0, 512}, {512, 512}}},
    {"TwoChunksAtHalfChunkThreePieces",
     MiB / 2,
     2 * MiB,
     MiB,
     MiB / 2,
     0,
     3,
     {{0, MiB / 2}, {MiB / 2, MiB}, {3 * MiB / 2, MiB / 2}}},
    {"ChunkAlignedTwoChunks", 5 * MiB, 2 * MiB, MiB, 0, 5, 2, {{0, MiB}, {MiB, MiB}}},
    {"LargeChunkBeyond4GiB",
     int64_t{4000} * 63 * MiB + 512,
     64 * 1024,
     63 * MiB,
     512,
     4000,
     1,
     {{0, 64 * 1024}}},
    // A length near 4 GiB over 255 MiB chunks: offsets and lengths past 32 bits.
    {"LongestRequestLargestChunk",
     int64_t{4000} * 255 * MiB + 255 * MiB - 512,
     0xFFFFFE00u,
     255 * MiB,
     255 * MiB - 512,
     4000,
     18,
     {}},
};

TEST(ChunkGeometryTest, TableOfRanges) {
    for (const GeometryRow& row : kRows) {
        SCOPED_TRACE(row.name);
        const ChunkGeometry geometry = ComputeChunkGeometry(row.offset, row.length, row.chunkBytes);
        EXPECT_EQ(geometry.Rem, row.rem);
        EXPECT_EQ(geometry.First, row.first);
        EXPECT_EQ(geometry.Count, row.count);
        for (size_t k = 0; k < row.pieces.size(); ++k) {
            const ChunkPiece piece = GetChunkPiece(geometry, k);
            EXPECT_EQ(piece.MapIndex, row.first + k);
            EXPECT_EQ(piece.BufferOffset, row.pieces[k].bufferOffset) << "piece " << k;
            EXPECT_EQ(piece.Length, row.pieces[k].length) << "piece " << k;
        }
    }
}

// Whatever the range, the pieces tile the request in order and each stays inside
// its chunk.
TEST(ChunkGeometryTest, PiecesTileTheRequestWithinTheirChunks) {
    for (const GeometryRow& row : kRows) {
        SCOPED_TRACE(row.name);
        const ChunkGeometry geometry = ComputeChunkGeometry(row.offset, row.length, row.chunkBytes);
        uint64_t next = 0;
        for (uint64_t k = 0; k < geometry.Count; ++k) {
            const ChunkPiece piece = GetChunkPiece(geometry, k);
            ASSERT_EQ(piece.BufferOffset, next) << "piece " << k;
            ASSERT_GT(piece.Length, 0u) << "piece " << k;
            // A piece stays inside its chunk when its first and its last byte both divide down to
            // its MapIndex.
            const uint64_t volumeStart = static_cast<uint64_t>(row.offset) + piece.BufferOffset;
            ASSERT_EQ(volumeStart / row.chunkBytes, piece.MapIndex) << "piece " << k;
            ASSERT_EQ((volumeStart + piece.Length - 1) / row.chunkBytes, piece.MapIndex)
                << "piece " << k;
            next += piece.Length;
        }
        // The piece lengths must add up to the request, so no byte is skipped or counted twice.
        EXPECT_EQ(next, row.length);
    }
}

TEST(ChunkGeometryTest, MapBoundAt4094Entries) {
    struct Case {
        int64_t offset;
        uint32_t length;
        bool within;
    };
    // Indices 0..4093 are valid, so the range ends at byte 4094 MiB. The 1 << 62 case checks that
    // a huge offset is refused rather than wrapping into range.
    const Case cases[] = {
        {4094 * int64_t{MiB} - 512, 512, true},    // last sector of the last entry
        {4094 * int64_t{MiB}, 512, false},         // entry 4094
        {4094 * int64_t{MiB} - 512, 1024, false},  // runs into entry 4094
        {int64_t{1} << 62, 512, false},            // far beyond, no wrap-around
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChunkGeometryWithinMap(ComputeChunkGeometry(c.offset, c.length, MiB)), c.within)
            << "offset " << c.offset << " length " << c.length;
    }
}

// Entries count from 1, so entry n lies at kFirstChunkOffset + (n-1) * chunk. Only piece 0 adds
// Rem: piece 0 with entry 1 gives kFirstChunkOffset + 4096, and piece 1 with entry 5 gives
// kFirstChunkOffset + 4 MiB.
TEST(ChunkGeometryTest, StoredOffsetAddsRemOnlyToFirstPiece) {
    const ChunkGeometry geometry = ComputeChunkGeometry(7 * MiB + 4096, 2 * MiB, MiB);
    EXPECT_EQ(StoredPieceOffset(geometry, 0, 1), kFirstChunkOffset + 4096);
    EXPECT_EQ(StoredPieceOffset(geometry, 1, 5), kFirstChunkOffset + 4 * MiB);
    EXPECT_EQ(StoredPieceOffset(geometry, 2, 2), kFirstChunkOffset + MiB);

    // The largest entry with the largest chunk lies far beyond 32 bits.
    const ChunkGeometry large = ComputeChunkGeometry(0, 512, 255 * MiB);
    // 65534 * 255 MiB is about 16 TiB, which checks that the product is formed in 64 bits.
    EXPECT_EQ(StoredPieceOffset(large, 1, 65535), kFirstChunkOffset + 65534ull * 255 * MiB);
}

}  // namespace
