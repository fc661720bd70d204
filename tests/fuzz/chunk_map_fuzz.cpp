// The chunk-map loader: the copy a mount would use, and kvxinfo's report of a container
// header built around two fuzzed maps, a fuzzed record size and file length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "formats/chunk_map.h"
#include "formats/header.h"
#include "formats/header_key.h"
#include "formats/layout.h"
#include "formats/volume_info_record.h"
#include "tests/fuzz/fuzz_input.h"
#include "tools/kvxinfo/backing_store_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const auto volumeSize = input.Take<uint64_t>();
    const auto chunkSize = input.Take<uint8_t>();
    const auto fileLength = input.Take<uint64_t>();
    const auto seal = input.Take<uint8_t>();
    CHUNK_MAP primary;
    CHUNK_MAP backup;
    input.TakeInto(&primary, sizeof(primary));
    input.TakeInto(&backup, sizeof(backup));
    // Most fuzzed maps fail their checksum; sealing some reaches the consistency rules.
    if (seal & 1) SealChunkMap(primary);
    if (seal & 2) SealChunkMap(backup);

    const ChunkMapCopy copy = ChooseChunkMapCopy(primary, backup);
    const CHUNK_MAP* chosen = copy == ChunkMapCopy::Primary ? &primary : copy == ChunkMapCopy::Backup ? &backup : nullptr;
    if (chosen != nullptr && !ChunkMapConsistent(*chosen)) abort();  // a mount never uses an inconsistent copy
    if (ChunkMapIsEarlierState(backup, primary) && CountAllocatedChunks(backup) >= CountAllocatedChunks(primary)) abort();
    if (chunkSize != 0) ChunkMapWithinVolume(primary, volumeSize, uint64_t{chunkSize} * kMiB);

    // One header area for the whole run: only the record, the maps and the length change.
    static HeaderSnapshot& snapshot = *new HeaderSnapshot{0, std::vector<uint8_t>(kContainerHeaderSize)};
    snapshot.FileLength = fileLength;
    const PASSWORD_KEY key{};
    WriteVolumeInfoRecord(snapshot.Bytes.data(), key, volumeSize, chunkSize, u"/f", 1, u"h");
    std::memcpy(snapshot.Bytes.data() + kPrimaryMapOffset, &primary, sizeof(primary));
    std::memcpy(snapshot.Bytes.data() + kBackupMapOffset, &backup, sizeof(backup));
    BackingStoreFindings findings;
    InspectBackingStore(snapshot, DefaultHeaderKey(), &findings);
    std::ostringstream report;
    PrintBackingStoreReport(findings, report);
    return 0;
}
