// One row of the mounted-volume list: what the driver says a device serves, and the
// sizes the main window shows. The list is rebuilt from the driver on every refresh.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "formats/mount_request.h"

struct MOUNTED_VOLUME {
    OPEN_VOLUME_INFORMATION Volume;  // exactly as the driver returned it (key cleared)
    uint16_t DeviceNumber;
    uint64_t TotalSize;              // bytes: Volume.VolumeSize
    uint64_t FreeSpace;              // bytes, see CDriverControl::GetVolumeList
};

using MountedVolumeList = std::vector<MOUNTED_VOLUME>;

// A path field of the wire (zero-terminated UTF-16, at most kPathChars units) as text.
QString WireText(const char16_t (&field)[kPathChars]);

// The container file of a container volume: its BackingPath without the "\??\" in front;
// empty when there is none.
QString ContainerPathOf(const OPEN_VOLUME_INFORMATION& volume);
