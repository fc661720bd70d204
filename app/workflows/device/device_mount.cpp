/*
 * Builds and sends the driver's mount request for a volume stored after a partition's header. The
 * PASSWORD_KEY overload wraps the key as a compatible VOLUME_KEY in secure memory and hands it to
 * the VOLUME_KEY overload, which fills in the request.
 */
#include "app/workflows/device/device_mount.h"

#include <cstring>

#include "crypto/secure_memory.h"
#include "formats/layout.h"
#include "formats/mount_request.h"
#include "formats/text_field.h"

bool MountDeviceVolume(CDriverControl& driver, uint16_t device, const QString& devicePath, uint64_t partitionLength,
                       const PASSWORD_KEY& key, uint8_t ownLetter, uint8_t accessLetter) {
    const SecurePointer<VOLUME_KEY> volumeKey = MakeSecure<VOLUME_KEY>();
    // Without secure memory there is no mount, the same false as a driver refusal.
    if (!volumeKey) return false;
    SetCompatibleKey(volumeKey.get(), key);
    return MountDeviceVolume(driver, device, devicePath, partitionLength, *volumeKey, ownLetter, accessLetter);
}

bool MountDeviceVolume(CDriverControl& driver, uint16_t device, const QString& devicePath, uint64_t partitionLength,
                       const VOLUME_KEY& key, uint8_t ownLetter, uint8_t accessLetter) {
    // This check keeps the subtraction below from wrapping round.
    if (partitionLength <= kDeviceHeaderSize) {
        return false;
    }
    // The request carries the key: secure memory, wiped when it goes.
    const SecurePointer<STRONG_MOUNT_REQUEST> strongRequest = MakeSecure<STRONG_MOUNT_REQUEST>();
    if (!strongRequest) {
        return false;
    }
    MOUNT_REQUEST* request = &strongRequest->Request;
    request->DeviceNumber = device;
    OPEN_VOLUME_INFORMATION& volume = request->Volume;
    volume.ChunkSize = 0;
    volume.DeviceBacked = 1;
    volume.VolumeSize = static_cast<int64_t>(partitionLength - kDeviceHeaderSize);  // the volume follows the header
    SetMountKey(strongRequest.get(), key);
    volume.OwnLetter = ownLetter;
    volume.AccessLetter = accessLetter;
    // The driver is asked only when the whole path fits the request's field.
    return StoreWholeTextField(volume.BackingPath, devicePath.toStdU16String()) && driver.MountVolume(*strongRequest);
}
