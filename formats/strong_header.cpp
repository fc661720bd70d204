/*
 * Builds the header of a new strong volume in two steps. The compatible builder lays out the
 * header with a value-initialised password key; MakeStrong then rewrites the volume information
 * record with the strong magic and a body whose digest stays zero, clears the key slot area, and
 * seals a freshly drawn master key into slot 0 under the password. The master key is returned
 * through *master so the caller can mount without deriving it again. Any failure yields an empty
 * vector.
 */
#include "formats/strong_header.h"

#include <cstring>

#include "crypto/secure_zero.h"
#include "formats/header.h"
#include "formats/volume_info_record.h"

namespace {

// Turns a header of the compatible kind into one of the strong kind, in place.
bool MakeStrong(std::vector<uint8_t>& header, std::string_view password, const KdfParameters& parameters,
                uint64_t volumeSize, uint8_t chunkSize, const char16_t* path, uint8_t hintFlag,
                const char16_t* hint, const HeaderKey& headerKey, MASTER_KEY* master) {
    // An empty header from the compatible builder stops here, and both public builders then return
    // empty.
    if (header.empty()) return false;
    // The same fields as the compatible record; no digest of anything.
    VOLUME_INFO_BODY body;
    // Zeroing leaves the digest and every unset byte at zero before encryption.
    std::memset(&body, 0, sizeof(body));
    body.VolumeSize = volumeSize;
    body.ChunkSize = chunkSize;
    body.HintFlag = hintFlag;
    StoreTextField(body.Hint, hint);
    StoreTextField(body.Path, path);
    WriteVolumeInfoRecord(header.data(), body, headerKey, kStrongVolumeInfoMagic);

    // The whole slot area is cleared so only slot 0 holds data once it is stored.
    std::memset(header.data() + kKeySlotAreaOffset, 0, kKeySlotAreaEnd - kKeySlotAreaOffset);
    uint8_t volumeId[kVolumeIdSize];
    KEY_SLOT slot;
    if (!FillRandom(volumeId) || !MakeMasterKey(master) ||
        !SealKeySlot(password, *master, parameters, volumeId, &slot)) {
        // On any failure the master key is wiped, so the caller never gets a partial key.
        SecureZero(*master);
        return false;
    }
    StoreKeySlot(header.data(), 0, slot);
    return true;
}

}  // namespace

// The first and second 32 bytes become the XTS data and tweak keys, so a draw with equal halves is
// redrawn.
bool MakeMasterKey(MASTER_KEY* master) {
    do {
        if (!FillRandom(master->Bytes)) return false;
    } while (std::memcmp(master->Bytes, master->Bytes + 32, 32) == 0);
    return true;
}

std::vector<uint8_t> BuildStrongContainerHeader(std::string_view password, const KdfParameters& parameters,
                                                uint64_t volumeSize, uint8_t chunkSize, const char16_t* folderPath,
                                                uint8_t hintFlag, const char16_t* hint, const HeaderKey& headerKey,
                                                MASTER_KEY* master) {
    const PASSWORD_KEY unused{};
    std::vector<uint8_t> header =
        BuildContainerHeader(unused, volumeSize, chunkSize, folderPath, hintFlag, hint, headerKey);
    if (!MakeStrong(header, password, parameters, volumeSize, chunkSize, folderPath, hintFlag, hint, headerKey,
                    master)) {
        return {};
    }
    return header;
}

std::vector<uint8_t> BuildStrongDeviceHeader(std::string_view password, const KdfParameters& parameters,
                                             uint64_t deviceLength, const char16_t* devicePath, uint8_t hintFlag,
                                             const char16_t* hint, const HeaderKey& headerKey, MASTER_KEY* master) {
    const PASSWORD_KEY unused{};
    std::vector<uint8_t> header = BuildDeviceHeader(unused, deviceLength, devicePath, hintFlag, hint, headerKey);
    // A device passes chunk size 0, as its mount description does.
    if (!MakeStrong(header, password, parameters, deviceLength, 0, devicePath, hintFlag, hint, headerKey, master)) {
        return {};
    }
    return header;
}
