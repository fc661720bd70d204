/*
 * Inspects a snapshot of a backing store's header and reports on it. InspectBackingStore fills a
 * BackingStoreFindings from the volume information record read with the header key, from the key
 * slots of a strong volume, and from both chunk map copies; along the way the Check functions
 * append Problems and Notes. PrintBackingStoreReport then renders those findings, so it must run
 * after inspection. A device layout ends the inspection before its maps are read, which leaves
 * MapsRead false and keeps map lines out of its report.
 */
#include "tools/kvxinfo/backing_store_report.h"

#include <algorithm>

#include <cstring>

#include "crypto/secure_zero.h"
#include "formats/chunk_map.h"
#include "formats/header.h"
#include "formats/layout.h"
#include "tools/common/utf_text.h"
#include "tools/kvxinfo/printable_text.h"

namespace {

// Copying into a local avoids reading a CHUNK_MAP through a pointer that may be misaligned. The
// only caller reads a map only after checking that the snapshot holds kContainerHeaderSize bytes.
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

// Null only when no copy is usable; CheckMaps returns before its dereference in that case.
const ChunkMapCopyState* MapStateInUse(const BackingStoreFindings& findings) {
    switch (findings.InUse) {
        case ChunkMapCopy::Primary:
            return &findings.Primary;
        case ChunkMapCopy::Backup:
            return &findings.Backup;
        case ChunkMapCopy::None:
            break;
    }
    return nullptr;
}

// Widening to uint64_t before multiplying keeps the product out of int arithmetic. For example, 10
// chunks of 8 MiB give kFirstChunkOffset plus 80 MiB.
uint64_t ExpectedContainerLength(uint16_t allocatedChunks, uint8_t chunkSize) {
    return kFirstChunkOffset + uint64_t{allocatedChunks} * chunkSize * kMiB;
}

// The driver serves volumes of a positive whole number of sectors, as a signed size.
bool ServableVolumeSize(uint64_t size) {
    return size > 0 && size % kSectorSize == 0 && size <= static_cast<uint64_t>(INT64_MAX);
}

void CheckContainerRecord(BackingStoreFindings* findings) {
    const VOLUME_INFO_BODY& body = findings->Body;
    // Coverage by the map is checked only for a size the driver would accept at all, so a record
    // gets at most one size problem.
    if (!ServableVolumeSize(body.VolumeSize)) {
        findings->Problems.push_back(
            "the record's volume size is not a positive multiple of 512 bytes; the driver refuses to mount it");
    } else if (!ChunkMapCoversVolume(body.VolumeSize, body.ChunkSize)) {
        findings->Problems.push_back(
            "the record's volume size is larger than the 4094 map entries of its chunk size cover");
    }
    if (findings->FileLength < kContainerHeaderSize) {
        findings->Problems.push_back(
            "the file is shorter than the 1 MiB header of a container; it cannot be mounted");
    }
}

// For a device the record's VolumeSize holds the whole device length, header included.
void CheckDeviceRecord(BackingStoreFindings* findings) {
    const uint64_t recorded = findings->Body.VolumeSize;
    // Testing this first keeps the subtraction below from wrapping around to a huge unsigned size.
    if (recorded <= kDeviceHeaderSize) {
        findings->Problems.push_back("the record's device length leaves no room for volume data");
    } else if (!ServableVolumeSize(recorded - kDeviceHeaderSize)) {
        findings->Problems.push_back(
            "the record's device length less the 64 KiB header is not a multiple of 512 bytes; the driver "
            "refuses to mount it");
    }
    if (findings->FileLength != recorded) {
        findings->Problems.push_back(
            "the device length differs from the one in the record; the device is treated as "
            "damaged and is not mounted");
    }
}

// The cases are tried in order and only the first that fits is reported, so a behind backup is a
// note even though the copies also differ. For example, a primary with 5 entries and a backup with
// 3 read as two chunks behind.
void CheckMaps(BackingStoreFindings* findings) {
    const ChunkMapCopyState& primary = findings->Primary;
    const ChunkMapCopyState& backup = findings->Backup;
    if (findings->InUse == ChunkMapCopy::None) {
        findings->Problems.push_back(
            primary.ChecksumGood || backup.ChecksumGood
                ? "no copy of the chunk map is usable: a copy with a good checksum is inconsistent (its "
                  "non-zero entries are not the numbers 1 to A each once); the container cannot be mounted"
                : "neither copy of the chunk map has a good checksum; the container cannot be mounted");
        return;
    }
    if (findings->InUse == ChunkMapCopy::Backup) {
        findings->Problems.push_back(
            std::string("the primary chunk map is damaged (") +
            (primary.ChecksumGood ? "inconsistent" : "checksum bad") +
            "); the volume is mounted from the backup copy");
    } else if (findings->BackupBehind) {
        findings->Notes.push_back(
            "the backup chunk map is " + std::to_string(primary.EntriesInUse - backup.EntriesInUse) +
            " chunk(s) behind the primary, as when the host stopped between the two map writes of an "
            "allocation; this is not damage, and the next writable mount brings the backup up to date");
    } else if (!backup.ChecksumGood && primary.EntriesInUse == 0) {
        findings->Notes.push_back(
            "the backup chunk map still holds fill, as it does until the first chunk is allocated");
    } else if (!findings->CopiesIdentical) {
        // The driver rewrites the backup from a primary that holds chunks.
        findings->Problems.push_back(
            std::string(backup.ChecksumGood && backup.Consistent
                            ? "the two chunk map copies differ although both are usable"
                            : "the backup chunk map is damaged") +
            "; the primary copy is used" +
            (primary.EntriesInUse > 0 ? ", and the next writable mount rewrites the backup from it" : ""));
    }
    // The in-use copy exists here because the None case has already returned.
    if (!MapStateInUse(*findings)->WithinVolume) {
        findings->Problems.push_back(
            "the chunk map in use has an entry for a range at or beyond the record's volume size");
    }
}

// The expected length needs both the record's chunk size and a usable map's entry count, so either
// missing skips the check.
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

// Any result other than the three known ones prints as unknown.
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

// For example: "checksum good, 3 entries in use, consistent".
std::string MapText(const ChunkMapCopyState& state) {
    return std::string("checksum ") + (state.ChecksumGood ? "good" : "bad") + ", " +
           std::to_string(state.EntriesInUse) + " entries in use, " +
           (state.Consistent ? "consistent" : "inconsistent");
}

// The hint text is shown only when the flag allows it; TerminalUtf8 escapes any line ends so that
// it stays on one line.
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
        // The guard keeps the subtraction from wrapping when the recorded length is no larger than
        // the header.
        if (body.VolumeSize > kDeviceHeaderSize) {
            out << "Volume size: " << FormatByteCount(body.VolumeSize - kDeviceHeaderSize) << "\n";
        }
        out << "Chunk size: 0 (a device has no chunks)\n";
    }
    out << "Path: " << TerminalUtf8(LoadTextField(body.Path)) << "\n";
    PrintHint(body, out);
}

// The kind, and a strong volume's key slots: their parameters only, never key material.
void PrintKind(const BackingStoreFindings& findings, std::ostream& out) {
    if (!findings.Strong) {
        out << "Kind: compatible (the password is the data key; each 16-byte block encrypted on its own)\n";
        return;
    }
    out << "Kind: strong (random 512-bit key in key slots; each 512-byte sector AES-256-XTS)\n";
    // KeySlotsRead is false when the snapshot ends before the key slot area, and then only the
    // kind line is printed.
    if (!findings.KeySlotsRead) return;
    for (uint32_t i = 0; i < kKeySlotCount; ++i) {
        const KEY_SLOT& slot = findings.KeySlots[i];
        out << "Key slot " << i << ": ";
        if (!KeySlotActive(slot)) {
            out << "empty\n";
        } else if (slot.Kdf != kKdfArgon2id || slot.KdfVersion != kArgon2Version) {
            out << "active, unknown key derivation " << slot.Kdf << " version " << slot.KdfVersion << "\n";
        } else {
            // std::dec is restored so that the numbers that follow are printed in decimal.
            // MemoryKiB / 1024 truncates: 1500 KiB shows as 1 MiB, with the exact figure in
            // parentheses.
            out << "active, Argon2id (version 0x" << std::hex << slot.KdfVersion << std::dec << "), "
                << slot.MemoryKiB / 1024 << " MiB (" << slot.MemoryKiB << " KiB), " << slot.Passes << " passes, "
                << slot.Lanes << " lanes, AES-256-GCM key wrap"
                << (KdfParametersAcceptable(SlotParameters(slot)) ? "" : " (parameters out of bounds: never tried)")
                << "\n";
        }
    }
}

void PrintMaps(const BackingStoreFindings& findings, std::ostream& out) {
    out << "Primary chunk map: " << MapText(findings.Primary) << "\n";
    out << "Backup chunk map: " << MapText(findings.Backup) << "\n";
    out << "Chunk map copies: " << (findings.CopiesIdentical ? "identical" : "differ") << "\n";
    switch (findings.InUse) {
        case ChunkMapCopy::Primary:
            out << "Chunk map in use: primary copy\n";
            break;
        case ChunkMapCopy::Backup:
            out << "Chunk map in use: backup copy\n";
            break;
        case ChunkMapCopy::None:
            out << "Chunk map in use: none\n";
            break;
    }
}

// The report calls this only when MapsRead is set, and a device never gets that far, so a
// non-container layout here means that no record was valid.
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
    // For example, 2 entries of 4 MiB expect 1 MiB + 8 MiB; a file of exactly that many bytes
    // reads as exact.
    const char* verdict = findings.FileLength < expected   ? "shorter"
                          : findings.FileLength > expected ? "longer"
                                                           : "exact";
    out << "File length check: " << verdict << " (1 MiB + " << map->EntriesInUse << " x "
        << unsigned{chunkSize} << " MiB = " << expected << " bytes)\n";
}

// A missing or damaged record outranks the problem list, which may hold only map findings in that
// case.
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

// Body holds the record as decoded with the header key, and it is wiped whenever a findings object
// is destroyed.
BackingStoreFindings::~BackingStoreFindings() { SecureZero(Body); }

void InspectBackingStore(const HeaderSnapshot& snapshot, const HeaderKey& headerKey,
                         BackingStoreFindings* findings) {
    findings->FileLength = snapshot.FileLength;
    // The record is read straight from the buffer, so a snapshot shorter than kRecordEnd is
    // reported as having no record and nothing else is examined.
    if (snapshot.Bytes.size() < kRecordEnd) {
        findings->RecordResult = kVolumeInfoMagicMissing;
        findings->Problems.push_back("the header is too short to hold a volume information record");
        return;
    }
    findings->RecordResult =
        ReadAnyVolumeInfoRecord(snapshot.Bytes.data(), &findings->Body, &findings->Strong, headerKey);
    if (findings->RecordValid() && findings->Strong) {
        // A strong record with a truncated slot area is still reported, with a problem in place of
        // the slot lines.
        findings->KeySlotsRead = snapshot.Bytes.size() >= kKeySlotAreaEnd;
        if (findings->KeySlotsRead) {
            findings->KeySlots = LoadKeySlots(snapshot.Bytes.data());
            if (std::none_of(findings->KeySlots.begin(), findings->KeySlots.end(), KeySlotActive)) {
                findings->Problems.push_back("no key slot is active: no password can open this volume");
            }
        } else {
            findings->Problems.push_back("the header is too short to hold the key slots");
        }
    }
    if (findings->RecordValid()) {
        // A chunk size of 0 marks a device; without a valid record the layout keeps its initial
        // value.
        findings->Layout =
            findings->Body.ChunkSize == 0 ? StoreLayout::Device : StoreLayout::Container;
    }

    if (findings->Layout == StoreLayout::Container) {
        CheckContainerRecord(findings);
    } else if (findings->Layout == StoreLayout::Device) {
        CheckDeviceRecord(findings);
        // A device has no chunk maps, so the inspection ends here with MapsRead false.
        return;
    }

    // Without a record the maps are still worth a look when there is room for them.
    if (snapshot.Bytes.size() >= kContainerHeaderSize) {
        // Maps are read whenever the snapshot has room for them, even without a valid record, and
        // then the layout stays Unknown.
        const CHUNK_MAP primary = MapAt(snapshot.Bytes, kPrimaryMapOffset);
        const CHUNK_MAP backup = MapAt(snapshot.Bytes, kBackupMapOffset);
        findings->MapsRead = true;
        findings->Primary = StateOf(primary);
        findings->Backup = StateOf(backup);
        // The copies are compared as raw bytes, so even a difference outside the entries makes
        // them differ.
        findings->CopiesIdentical = std::memcmp(&primary, &backup, sizeof(primary)) == 0;
        findings->InUse = ChooseChunkMapCopy(primary, backup);
        findings->BackupBehind = ChunkMapIsEarlierState(backup, primary);
        // WithinVolume needs the record's volume size and chunk size, so it is computed only for a
        // container.
        if (findings->Layout == StoreLayout::Container) {
            const uint64_t chunkBytes = uint64_t{findings->Body.ChunkSize} * kMiB;
            findings->Primary.WithinVolume = ChunkMapWithinVolume(primary, findings->Body.VolumeSize, chunkBytes);
            findings->Backup.WithinVolume = ChunkMapWithinVolume(backup, findings->Body.VolumeSize, chunkBytes);
        }
        // Both checks rely on InUse, which must already be set at this point.
        CheckMaps(findings);
        CheckContainerLength(findings);
    }
}

// Problems are printed before Notes, and the summary comes last. A device skips every map line,
// while a short container or an unknown layout gets a line saying that the maps are absent.
void PrintBackingStoreReport(const BackingStoreFindings& findings, std::ostream& out) {
    out << "File length: " << FormatByteCount(findings.FileLength) << "\n";
    out << "Record: " << RecordText(findings.RecordResult) << "\n";
    out << "Layout: " << LayoutText(findings.Layout) << "\n";
    if (findings.RecordValid()) {
        PrintKind(findings, out);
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
