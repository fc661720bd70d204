/*
 * Fills the driver's mount request from a container's record, a key and the two UTF-16 paths. The
 * strong builder reuses the plain one with the first half of the master key, then sets the volume
 * kind and copies the rest of the key into KeyTail.
 */
#include "tools/nimbrelctl/mount_request_builder.h"

#include <algorithm>
#include <cstring>

#include "crypto/secure_zero.h"

namespace {

void StorePath(char16_t (&field)[kPathChars], std::u16string_view text) {
    // At most kPathChars-1 units are copied; the terminator and any unused tail stay as the zeros
    // from the builder's memset, so StorePath needs a zeroed field.
    const size_t units = std::min(text.size(), kPathChars - 1);  // room for the terminator
    std::memcpy(field, text.data(), units * sizeof(char16_t));
}

}  // namespace

void BuildContainerMountRequest(uint16_t device, const VOLUME_INFO_BODY& record,
                                const PASSWORD_KEY& key, std::u16string_view backingPath,
                                std::u16string_view accessPath, MOUNT_REQUEST* request) {
    // Zeroing first leaves every unset field, including the path terminators, at zero.
    std::memset(request, 0, sizeof(*request));
    request->DeviceNumber = device;
    OPEN_VOLUME_INFORMATION& volume = request->Volume;
    volume.ChunkSize = record.ChunkSize;
    volume.DeviceBacked = 0;
    volume.VolumeSize = static_cast<int64_t>(record.VolumeSize);
    std::memcpy(volume.Key, key.Bytes, sizeof(volume.Key));
    StorePath(volume.BackingPath, backingPath);
    StorePath(volume.AccessPath, accessPath);
}

void BuildStrongContainerMountRequest(uint16_t device, const VOLUME_INFO_BODY& record, const MASTER_KEY& master,
                                      std::u16string_view backingPath, std::u16string_view accessPath,
                                      STRONG_MOUNT_REQUEST* request) {
    std::memset(request, 0, sizeof(*request));
    PASSWORD_KEY firstHalf;
    // Key gets the first sizeof(PASSWORD_KEY::Bytes) bytes of the master key and KeyTail the bytes
    // after them; the temporary copy is wiped once it has been used.
    std::memcpy(firstHalf.Bytes, master.Bytes, sizeof(firstHalf.Bytes));
    BuildContainerMountRequest(device, record, firstHalf, backingPath, accessPath, &request->Request);
    SecureZero(firstHalf);
    request->Request.Volume.VolumeKind = kVolumeKindStrong;
    std::memcpy(request->KeyTail, master.Bytes + sizeof(firstHalf.Bytes), sizeof(request->KeyTail));
}
