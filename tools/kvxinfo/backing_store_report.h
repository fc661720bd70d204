// What kvxinfo finds in the header area of a container file or encrypted device,
// and how it says so.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "formats/chunk_map.h"
#include "formats/key_slots.h"
#include "formats/volume_info_record.h"
#include "tools/kvxinfo/header_snapshot.h"

enum class StoreLayout {
    Unknown,    // no valid record
    Container,  // chunk size 1..255
    Device,     // chunk size 0
};

struct ChunkMapCopyState {
    bool ChecksumGood = false;
    uint16_t EntriesInUse = 0;
    bool Consistent = false;
    bool WithinVolume = true;  // no entry lies at or beyond the record's volume size
};

struct BackingStoreFindings {
    BackingStoreFindings() = default;
    ~BackingStoreFindings();  // wipes the body: it holds the password digest
    BackingStoreFindings(const BackingStoreFindings&) = delete;
    BackingStoreFindings& operator=(const BackingStoreFindings&) = delete;

    uint64_t FileLength = 0;
    int RecordResult = kVolumeInfoMagicMissing;
    VOLUME_INFO_BODY Body{};  // meaningful only when RecordResult is kVolumeInfoValid
    StoreLayout Layout = StoreLayout::Unknown;
    bool Strong = false;  // the record has the strong volumes' magic
    std::array<KEY_SLOT, kKeySlotCount> KeySlots{};  // a strong volume's, when the header holds them
    bool KeySlotsRead = false;

    bool MapsRead = false;  // the file holds a container's full header area
    ChunkMapCopyState Primary;
    ChunkMapCopyState Backup;
    bool CopiesIdentical = false;
    ChunkMapCopy InUse = ChunkMapCopy::None;  // chosen as the driver chooses
    bool BackupBehind = false;  // the backup is an earlier state of the primary

    // What would stop a mount or put data at risk, one sentence each.
    std::vector<std::string> Problems;
    // Worth knowing, harmless.
    std::vector<std::string> Notes;

    bool RecordValid() const { return RecordResult == kVolumeInfoValid; }
};

// Examines a header snapshot. The header key is the one records are read under.
void InspectBackingStore(const HeaderSnapshot& snapshot, const HeaderKey& headerKey,
                         BackingStoreFindings* findings);

// Prints the findings, one fact a line ("Label: value").
void PrintBackingStoreReport(const BackingStoreFindings& findings, std::ostream& out);
