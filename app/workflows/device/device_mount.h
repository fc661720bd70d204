// The mount request of an encrypted device, as both device procedures send it.
#pragma once

#include <QString>

#include <cstdint>

#include "app/volume/driver_control.h"
#include "app/volume/volume_key.h"
#include "formats/password_key.h"

// Asks the driver to serve, on device, the volume behind the 64 KiB header of the
// partition named devicePath (partitionLength bytes long) with key, remembering the
// partition's own letter and the access letter for the volume list. The request is
// wiped afterwards. False when the partition is no longer than its header, the path
// does not fit the request, or the driver refuses.
bool MountDeviceVolume(CDriverControl& driver, uint16_t device, const QString& devicePath, uint64_t partitionLength,
                       const PASSWORD_KEY& key, uint8_t ownLetter, uint8_t accessLetter);
// The same with a key of either kind.
bool MountDeviceVolume(CDriverControl& driver, uint16_t device, const QString& devicePath, uint64_t partitionLength,
                       const VOLUME_KEY& key, uint8_t ownLetter, uint8_t accessLetter);
