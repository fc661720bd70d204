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

// A query of the host's own beside the five: how long a mounted volume has gone without a
// read or write, and for whom it was mounted (volume_activity.h). Its function number
// stands apart from theirs, which the protocol keeps as it is; a driver without it answers
// a failure, so a client can tell that it cannot know.
inline constexpr ULONG IOCTL_VDISK_QUERY_ACTIVITY =
    CTL_CODE(kVdiskDeviceType, 0x810, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
static_assert(IOCTL_VDISK_QUERY_ACTIVITY == 0x8000E040);
