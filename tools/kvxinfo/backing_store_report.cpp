#include "tools/kvxinfo/backing_store_report.h"

#include <cstring>

#include "crypto/secure_zero.h"
#include "formats/chunk_map.h"
#include "formats/header.h"
#include "formats/layout.h"
#include "tools/common/utf_text.h"
#include "tools/kvxinfo/printable_text.h"

namespace {

enum class MapInUse { None, Primary, Backup };

CHUNK_MAP MapAt(const std::vector<uint8_t>& bytes, uint64_t offset) {
    CHUNK_MAP map;
    std::memcpy(&map, bytes.data() + offset, sizeof(map));
    return map;
}

ChunkMapCopyState StateOf(const CHUNK_MAP& map) {
    ChunkMapCopyState state;
    state.ChecksumGood = ChunkMapChecksumValid(map);
    state.EntriesInUse = CountAllocatedChunks(map);
    state.Consistent = ChunkMapConsistent(map);
    return state;
}

// The copy the driver mounts from: the primary when its checksum is good, else the backup.
MapInUse ChooseMap(const BackingStoreFindings& findings) {
    if (!findings.MapsRead) {
        return MapInUse::None;
    }
    if (findings.Primary.ChecksumGood) {
        return MapInUse::Primary;
    }
    return findings.Backup.ChecksumGood ? MapInUse::Backup : MapInUse::None;
}

const ChunkMapCopyState* MapStateInUse(const BackingStoreFindings& findings) {
    switch (ChooseMap(findings)) {
        case MapInUse::Primary:
            return &findings.Primary;
        case MapInUse::Backup:
            return &findings.Backup;
        case MapInUse::None:
            break;
    }
    return nullptr;
}

uint64_t ExpectedContainerLength(uint16_t allocatedChunks, uint8_t chunkSize) {
    return kFirstChunkOffset + uint64_t{allocatedChunks} * chunkSize * kMiB;
}

void CheckContainerRecord(BackingStoreFindings* findings) {
    const VOLUME_INFO_BODY& body = findings->Body;
    if (!ChunkMapCoversVolume(body.VolumeSize, body.ChunkSize)) {
        findings->Problems.push_back(
            "the record's volume size is larger than the 4094 map entries of its chunk size cover");
    }
    if (findings->FileLength < kContainerHeaderSize) {
        findings->Problems.push_back(
            "the file is shorter than the 1 MiB header of a container; it cannot be mounted");
    }
}

void CheckDeviceRecord(BackingStoreFindings* findings) {
    const uint64_t recorded = findings->Body.VolumeSize;
    if (recorded <= kDeviceHeaderSize) {
        findings->Problems.push_back("the record's device length leaves no room for volume data");
    }
    if (findings->FileLength != recorded) {
        findings->Problems.push_back(
            "the device length differs from the one in the record; the device is treated as "
            "damaged and is not mounted");
    }
}

void CheckMaps(BackingStoreFindings* findings) {
    const ChunkMapCopyState& primary = findings->Primary;
    const ChunkMapCopyState& backup = findings->Backup;
    const MapInUse inUse = ChooseMap(*findings);
    if (inUse == MapInUse::None) {
        findings->Problems.push_back(
            "neither copy of the chunk map has a good checksum; the container cannot be mounted");
        return;
    }
    if (inUse == MapInUse::Backup) {
        findings->Problems.push_back(
            "the primary chunk map is damaged; the volume is mounted from the backup copy");
    }
    if (!backup.ChecksumGood) {
        if (primary.EntriesInUse == 0) {
            findings->Notes.push_back(
                "the backup chunk map still holds fill, as it does until the first chunk is "
                "allocated");
        } else {
            findings->Problems.push_back("the backup chunk map is damaged");
        }
    }
    if (primary.ChecksumGood && backup.ChecksumGood && !findings->CopiesIdentical) {
        findings->Problems.push_back(
            "the two chunk map copies differ although both checksums are good; the primary copy "
            "is used");
    }
    if (!MapStateInUse(*findings)->Consistent) {
        findings->Problems.push_back(
            "the chunk map in use is inconsistent: its non-zero entries are not the numbers 1 to A "
            "each once");
    }
}

void CheckContainerLength(BackingStoreFindings* findings) {
    const ChunkMapCopyState* map = MapStateInUse(*findings);
    if (findings->Layout != StoreLayout::Container || map == nullptr) {
        return;
    }
    const uint64_t expected = ExpectedContainerLength(map->EntriesInUse, findings->Body.ChunkSize);
    if (findings->FileLength < expected) {
        findings->Problems.push_back(
            "the file is shorter than its allocated chunks need; it cannot be mounted");
    } else if (findings->FileLength > expected) {
        findings->Notes.push_back(
            "the file is longer than its allocated chunks need, as after a chunk allocation whose "
            "map update failed; the extra bytes are unused");
    }
}

const char* RecordText(int result) {
    switch (result) {
        case kVolumeInfoValid:
            return "valid";
        case kVolumeInfoMagicMissing:
            return "none (magic number missing: not a backing store of this system, or its header "
                   "was overwritten)";
        case kVolumeInfoChecksumWrong:
            return "damaged (checksum wrong)";
    }
    return "unknown";
}

const char* LayoutText(StoreLayout layout) {
    switch (layout) {
        case StoreLayout::Container:
            return "container file";
        case StoreLayout::Device:
            return "encrypted device (volume data from offset 65536)";
        case StoreLayout::Unknown:
            break;
    }
    return "unknown (no valid record)";
}

std::string MapText(const ChunkMapCopyState& state) {
    return std::string("checksum ") + (state.ChecksumGood ? "good" : "bad") + ", " +
           std::to_string(state.EntriesInUse) + " entries in use, " +
           (state.Consistent ? "consistent" : "inconsistent");
}

void PrintHint(const VOLUME_INFO_BODY& body, std::ostream& out) {
    const std::u16string hint = LoadTextField(body.Hint);
    if (hint.empty()) {
        out << "Hint: (none)\n";
    } else if (body.HintFlag == 0) {
        out << "Hint: (not shown: hint flag is 0)\n";
    } else {
        out << "Hint: " << TerminalUtf8(hint) << "\n";
    }
}

void PrintRecordFields(const BackingStoreFindings& findings, std::ostream& out) {
    const VOLUME_INFO_BODY& body = findings.Body;
    if (findings.Layout == StoreLayout::Container) {
        out << "Volume size: " << FormatByteCount(body.VolumeSize) << "\n";
        out << "Chunk size: " << unsigned{body.ChunkSize} << " MiB\n";
    } else {
        out << "Device length: " << FormatByteCount(body.VolumeSize) << "\n";
        if (body.VolumeSize > kDeviceHeaderSize) {
            out << "Volume size: " << FormatByteCount(body.VolumeSize - kDeviceHeaderSize) << "\n";
        }
        out << "Chunk size: 0 (a device has no chunks)\n";
    }
    out << "Path: " << TerminalUtf8(LoadTextField(body.Path)) << "\n";
    PrintHint(body, out);
}

void PrintMaps(const BackingStoreFindings& findings, std::ostream& out) {
    out << "Primary chunk map: " << MapText(findings.Primary) << "\n";
    out << "Backup chunk map: " << MapText(findings.Backup) << "\n";
    out << "Chunk map copies: " << (findings.CopiesIdentical ? "identical" : "differ") << "\n";
    switch (ChooseMap(findings)) {
        case MapInUse::Primary:
            out << "Chunk map in use: primary copy\n";
            break;
        case MapInUse::Backup:
            out << "Chunk map in use: backup copy\n";
            break;
        case MapInUse::None:
            out << "Chunk map in use: none\n";
            break;
    }
}

void PrintLengthCheck(const BackingStoreFindings& findings, std::ostream& out) {
    const ChunkMapCopyState* map = MapStateInUse(findings);
    if (findings.Layout != StoreLayout::Container) {
        out << "File length check: not possible without a valid record's chunk size\n";
        return;
    }
    if (map == nullptr) {
        out << "File length check: not possible without a usable chunk map\n";
        return;
    }
    const uint8_t chunkSize = findings.Body.ChunkSize;
    const uint64_t expected = ExpectedContainerLength(map->EntriesInUse, chunkSize);
    const char* verdict = findings.FileLength < expected   ? "shorter"
                          : findings.FileLength > expected ? "longer"
                                                           : "exact";
    out << "File length check: " << verdict << " (1 MiB + " << map->EntriesInUse << " x "
        << unsigned{chunkSize} << " MiB = " << expected << " bytes)\n";
}

const char* SummaryText(const BackingStoreFindings& findings) {
    if (findings.RecordResult == kVolumeInfoMagicMissing) {
        return "no volume information record";
    }
    if (findings.RecordResult == kVolumeInfoChecksumWrong) {
        return "the volume information record is damaged";
    }
    return findings.Problems.empty() ? "no damage found" : "damage found";
}

}  // namespace

BackingStoreFindings::~BackingStoreFindings() { SecureZero(Body); }

void InspectBackingStore(const HeaderSnapshot& snapshot, const HeaderKey& headerKey,
                         BackingStoreFindings* findings) {
    findings->FileLength = snapshot.FileLength;
    if (snapshot.Bytes.size() < kRecordEnd) {
        findings->RecordResult = kVolumeInfoMagicMissing;
        findings->Problems.push_back("the header is too short to hold a volume information record");
        return;
    }
    findings->RecordResult =
        ReadVolumeInfoRecord(snapshot.Bytes.data(), &findings->Body, headerKey);
    if (findings->RecordValid()) {
        findings->Layout =
            findings->Body.ChunkSize == 0 ? StoreLayout::Device : StoreLayout::Container;
    }

    if (findings->Layout == StoreLayout::Container) {
        CheckContainerRecord(findings);
    } else if (findings->Layout == StoreLayout::Device) {
        CheckDeviceRecord(findings);
        return;
    }

    // Without a record the maps are still worth a look when there is room for them.
    if (snapshot.Bytes.size() >= kContainerHeaderSize) {
        const CHUNK_MAP primary = MapAt(snapshot.Bytes, kPrimaryMapOffset);
        const CHUNK_MAP backup = MapAt(snapshot.Bytes, kBackupMapOffset);
        findings->MapsRead = true;
        findings->Primary = StateOf(primary);
        findings->Backup = StateOf(backup);
        findings->CopiesIdentical = std::memcmp(&primary, &backup, sizeof(primary)) == 0;
        CheckMaps(findings);
        CheckContainerLength(findings);
    }
}

void PrintBackingStoreReport(const BackingStoreFindings& findings, std::ostream& out) {
    out << "File length: " << FormatByteCount(findings.FileLength) << "\n";
    out << "Record: " << RecordText(findings.RecordResult) << "\n";
    out << "Layout: " << LayoutText(findings.Layout) << "\n";
    if (findings.RecordValid()) {
        PrintRecordFields(findings, out);
    }
    if (findings.MapsRead) {
        PrintMaps(findings, out);
        PrintLengthCheck(findings, out);
    } else if (findings.Layout != StoreLayout::Device) {
        out << "Chunk maps: not present (the file is shorter than 1 MiB)\n";
    }
    for (const std::string& problem : findings.Problems) {
        out << "Problem: " << problem << "\n";
    }
    for (const std::string& note : findings.Notes) {
        out << "Note: " << note << "\n";
    }
    out << "Summary: " << SummaryText(findings) << "\n";
}
