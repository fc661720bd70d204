// The driver's five private control codes. With the mount description (mount_request.h)
// they are the wire between the program, its tools and the driver: the values must not
// change.
#pragma once

#include "platform/kernel/control_codes.h"

// Device type 0x8000, read and write access, buffered.
inline constexpr DEVICE_TYPE kVdiskDeviceType = 0x8000;
inline constexpr ULONG IOCTL_VDISK_ALLOCATE_DEVICE =
    CTL_CODE(kVdiskDeviceType, 0x800, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
inline constexpr ULONG IOCTL_VDISK_MOUNT =
    CTL_CODE(kVdiskDeviceType, 0x801, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
inline constexpr ULONG IOCTL_VDISK_UNMOUNT =
    CTL_CODE(kVdiskDeviceType, 0x802, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
inline constexpr ULONG IOCTL_VDISK_QUERY_VOLUME =
    CTL_CODE(kVdiskDeviceType, 0x803, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
inline constexpr ULONG IOCTL_VDISK_DEVICE_COUNT =
    CTL_CODE(kVdiskDeviceType, 0x804, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
static_assert(IOCTL_VDISK_ALLOCATE_DEVICE == 0x8000E000);
static_assert(IOCTL_VDISK_MOUNT == 0x8000E004);
static_assert(IOCTL_VDISK_UNMOUNT == 0x8000E008);
static_assert(IOCTL_VDISK_QUERY_VOLUME == 0x8000E00C);
static_assert(IOCTL_VDISK_DEVICE_COUNT == 0x8000E010);
