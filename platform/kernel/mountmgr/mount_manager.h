// The mount manager, an in-process driver at \Device\MountPointManager.
//
// A volume that arrives becomes a Linux block device: the manager asks the volume
// device for its name, unique ID, suggested link and writability, and attaches a loop
// device (direct I/O; read-only for a read-only volume) to the device's file in the
// FUSE door, <root>/Device/Nimbrel/DiskN. <root>/loop/DiskN then links to that loop
// device, so the program can find it. Creating a mount point makes the DOS link
// (<root>/dosdevices/nimbrelb -> \Device\Nimbrel\Disk1); deleting it removes the link and
// detaches the loop device.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/kernel.h"

namespace kernel {

NTSTATUS MountManagerDriverEntry(PDRIVER_OBJECT driver, std::u16string_view registryPath);

// A volume the manager knows, as the host sees it at shutdown.
struct MountedVolumeLoop {
    std::u16string deviceName;  // "\Device\Nimbrel\Disk1"
    std::string loopDevice;     // "/dev/loop3"
};
std::vector<MountedVolumeLoop> MountManagerVolumes();

// Called (outside the manager's lock) when a volume's mount point is deleted, before its
// loop device is detached: the door uses it to cut off handles still open on the
// volume, so that nothing they write can reach a volume mounted later on that device.
void SetMountManagerVolumeRemovedHook(std::function<void(std::u16string_view deviceName)> hook);

// Where the door shows a device: <root> followed by the NT device name with '/' for '\'.
std::string DoorPathOfDevice(std::u16string_view deviceName);

}  // namespace kernel
