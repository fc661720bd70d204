/*
 * Tests the chunk map, an array of kChunkMapEntries 16-bit entries indexed by volume range, with
 * zero meaning unallocated and a checksum in its last four bytes. MapWith fills the entries and
 * seals them. Unsealed flips one checksum bit so the same entries fail the checksum. The tests
 * cover sealing, counting and consistency of chunk numbers, choosing the primary or backup copy at
 * mount, recognising an earlier state of a map, and checking that no entry lies beyond the volume.
 */
#include "formats/chunk_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

// A map whose entries at the given indexes hold the given chunk numbers.
CHUNK_MAP MapWith(std::initializer_list<std::pair<uint32_t, uint16_t>> entries) {
    CHUNK_MAP map{};
    for (const auto& [index, chunk] : entries) {
        map.Entries[index] = chunk;
    }
    // Sealing last makes every map built here pass ChunkMapChecksumValid. Tests that need a bad
    // checksum start from one of these and pass it through Unsealed.
    SealChunkMap(map);
    return map;
}

TEST(ChunkMapTest, EmptyMapCarriesTheKnownChecksumInLittleEndian) {
    CHUNK_MAP map{};
    SealChunkMap(map);
    EXPECT_EQ(map.Checksum, kEmptyChunkMapChecksum);
    uint8_t bytes[sizeof(map)];
    std::memcpy(bytes, &map, sizeof(map));
    const uint8_t expected[4] = {0xF9, 0x84, 0xC1, 0xAA};
    // The map is 8192 bytes: 4094 two-byte entries take 8188 bytes, so the checksum starts at byte
    // 8188. Its bytes on disk are the little-endian form of kEmptyChunkMapChecksum.
    EXPECT_EQ(0, std::memcmp(bytes + 8188, expected, 4));
    EXPECT_TRUE(ChunkMapChecksumValid(map));
}

TEST(ChunkMapTest, ChecksumCatchesAChangedEntryAtEitherEnd) {
    for (uint32_t index : {0u, kChunkMapEntries - 1}) {
        CHUNK_MAP map = MapWith({{5, 1}});
        // XOR with 0x0100 changes the high byte of the first entry, then of the last. This shows
        // the checksum covers both ends of the entry array.
        map.Entries[index] ^= 0x0100;
        EXPECT_FALSE(ChunkMapChecksumValid(map)) << "entry " << index;
        SealChunkMap(map);
        EXPECT_TRUE(ChunkMapChecksumValid(map)) << "entry " << index;
    }
}

struct ConsistencyCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint16_t>> entries;
    uint16_t allocated;
    bool consistent;
};

// The maps here are never sealed, yet the empty one counts as consistent, so neither
// CountAllocatedChunks nor ChunkMapConsistent checks the checksum. Consistent means the nonzero
// entries are exactly 1..count, each used once. Any number above kChunkMapEntries, such as 4095 or
// 0xFFFF, is refused.
TEST(ChunkMapTest, ConsistentOnlyWhenEntriesAreOneToAEachOnce) {
    const ConsistencyCase cases[] = {
        {"empty", {}, 0, true},
        {"one chunk anywhere", {{4093, 1}}, 1, true},
        {"numbers in write order, not volume order", {{10, 2}, {3, 1}, {4000, 3}}, 3, true},
        {"gap in the numbers", {{0, 1}, {1, 3}}, 2, false},
        {"numbering does not start at 1", {{7, 2}}, 1, false},
        {"chunk given to two ranges", {{0, 1}, {1, 1}}, 2, false},
        {"duplicate hiding the gap", {{0, 1}, {1, 2}, {2, 2}}, 3, false},
        {"number beyond any map", {{0, 4095}}, 1, false},
        {"largest 16-bit number", {{0, 0xFFFF}}, 1, false},
    };
    for (const ConsistencyCase& c : cases) {
        CHUNK_MAP map{};
        for (const auto& [index, chunk] : c.entries) {
            map.Entries[index] = chunk;
        }
        EXPECT_EQ(CountAllocatedChunks(map), c.allocated) << c.name;
        EXPECT_EQ(ChunkMapConsistent(map), c.consistent) << c.name;
    }
}

TEST(ChunkMapTest, FullMapNumberedOneTo4094IsConsistent) {
    CHUNK_MAP map{};
    // Entry 100 holds 3994 and entry 101 holds 3993. After the copy, 3993 appears twice and 3994
    // is missing, while the count stays 4094.
    for (uint32_t i = 0; i < kChunkMapEntries; ++i) {
        map.Entries[i] = static_cast<uint16_t>(kChunkMapEntries - i);  // reverse order
    }
    EXPECT_EQ(CountAllocatedChunks(map), kChunkMapEntries);
    EXPECT_TRUE(ChunkMapConsistent(map));
    map.Entries[100] = map.Entries[101];
    EXPECT_FALSE(ChunkMapConsistent(map));
}

CHUNK_MAP Unsealed(CHUNK_MAP map) {
    map.Checksum ^= 1;
    return map;
}

// The primary is kept whenever its checksum is valid and it is consistent. The backup is used only
// when the primary fails and the backup passes both checks itself; otherwise the result is None.
TEST(ChunkMapTest, MountUsesThePrimaryUnlessOnlyTheBackupIsUsable) {
    const CHUNK_MAP good = MapWith({{0, 1}, {3, 2}});
    const CHUNK_MAP older = MapWith({{0, 1}});
    const CHUNK_MAP inconsistent = MapWith({{0, 1}, {3, 1}});
    const struct {
        const char* name;
        CHUNK_MAP primary;
        CHUNK_MAP backup;
        ChunkMapCopy expected;
    } cases[] = {
        {"both good", good, older, ChunkMapCopy::Primary},
        {"primary checksum bad", Unsealed(good), older, ChunkMapCopy::Backup},
        {"primary sealed but inconsistent", inconsistent, older, ChunkMapCopy::Backup},
        {"neither checksum good", Unsealed(good), Unsealed(older), ChunkMapCopy::None},
        {"backup inconsistent too", Unsealed(good), inconsistent, ChunkMapCopy::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseChunkMapCopy(c.primary, c.backup), c.expected) << c.name;
    }
}

// An older map counts as earlier when its checksum is valid and it has fewer chunks. Each of its
// numbers must also sit at the same index as in the newer map. {9→1, 0→2} is a prefix of the newer
// allocations, so it is earlier, but an identical map and one with chunk 1 at index 8 are not.
TEST(ChunkMapTest, EarlierStateHasFewerChunksEachWhereTheNewerHasIt) {
    const CHUNK_MAP newer = MapWith({{9, 1}, {0, 2}, {4000, 3}});
    const struct {
        const char* name;
        CHUNK_MAP older;
        bool earlier;
    } cases[] = {
        {"empty map", MapWith({}), true},
        {"first allocation only", MapWith({{9, 1}}), true},
        {"first two", MapWith({{9, 1}, {0, 2}}), true},
        {"the same map", newer, false},
        {"a chunk somewhere else", MapWith({{8, 1}}), false},
        {"checksum bad", Unsealed(MapWith({{9, 1}})), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChunkMapIsEarlierState(c.older, newer), c.earlier) << c.name;
    }
}

TEST(ChunkMapTest, EntriesBeyondTheVolumeAreFound) {
    const uint64_t chunk = kMiB;
    // A volume of 2.5 chunks uses entries 0, 1 and 2.
    const uint64_t volume = 2 * chunk + chunk / 2;
    // With 1 MiB chunks, a volume of 2.5 MiB touches entries 0 to 2, so an entry at 3 is outside
    // it. A volume of exactly 2 MiB ends before entry 2. With a UINT64_MAX volume, even the last
    // entry lies inside.
    EXPECT_TRUE(ChunkMapWithinVolume(MapWith({{2, 1}}), volume, chunk));
    EXPECT_FALSE(ChunkMapWithinVolume(MapWith({{3, 1}}), volume, chunk));
    EXPECT_FALSE(ChunkMapWithinVolume(MapWith({{2, 1}}), 2 * chunk, chunk));
    EXPECT_TRUE(ChunkMapWithinVolume(MapWith({{kChunkMapEntries - 1, 1}}), UINT64_MAX, chunk));
}

}  // namespace
