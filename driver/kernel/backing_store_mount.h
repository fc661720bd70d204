// Mounting a backing store on a volume device and unmounting it. Both run in the
// device's own thread, in order with the device's reads and writes.
#pragma once

#include "platform/kernel/kernel.h"

// Makes the device serve the volume that the MOUNT_REQUEST in the request's buffer (at
// least 1074 bytes) describes: opens the container file or partition (with the rights of
// the thread, which impersonates the caller), verifies a container's chunk map and
// length and expands the key. The caller then announces the volume to the mount manager.
// A refused mount leaves no handle open and no memory held; the device keeps only a
// ReadOnly of 1 if the read-only fallback had opened the store.
NTSTATUS OpenBackingStore(PDEVICE_OBJECT device, PIRP irp);

// Removes the volume's mount point and lets go of everything the mount held, the key
// wiped. Does nothing on a device without media. Always succeeds.
NTSTATUS CloseBackingStore(PDEVICE_OBJECT device);
