// The driver's requests to the mount manager (\Device\MountPointManager): a volume
// arrived and gets its mount point, or its mount point goes. A missing or failing mount
// manager changes neither the mount nor the unmount.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/kernel/kernel.h"

// Volume arrival for "\Device\Nimbrel\Disk<n>", then creation of its mount point
// "\DosDevices\Nimbrel<letters>" (VolumeLinkName). Returns the status of the creation.
NTSTATUS AnnounceVolume(uint16_t deviceNumber);

// Deletion of the mount point "\DosDevices\Nimbrel<letters>".
NTSTATUS RemoveVolumeLink(uint16_t deviceNumber);

// Sends one device-control request to the device named deviceName and waits for it.
NTSTATUS SendMountManagerRequest(std::u16string_view deviceName, ULONG ioControlCode, PVOID input, ULONG inputLength,
                                 PVOID output, ULONG outputLength);
