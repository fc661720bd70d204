// The driver's own volumes as the system shows them: the loop device behind a volume
// device, whether a loop device is one of ours at all, and whether a block device is
// still held by a file system anywhere. Mounting and unmounting use these so that they
// only ever touch the driver's volumes, never another file system.
#pragma once

#include <sys/types.h>

#include <string>

// The block device number (major:minor) of volume device `number`: the loop device
// that <root>/loop/DiskN leads to. False while the volume has none.
bool VolumeBlockDevice(const std::string& root, unsigned number, dev_t* device);

// Whether device is a loop device attached to one of the driver's disk files under
// <root>/Device/Nimbrel, also after its volume is gone while a mount still holds it.
bool IsOwnLoopDevice(const std::string& root, dev_t device);

// Whether nothing holds the block device any more: it opens exclusively, which fails
// with EBUSY while a file system on it is mounted in any mount namespace.
bool IsBlockDeviceReleased(const std::string& blockDevice);
