// Device control codes: a device type, an access, a function number and a transfer
// method packed into 32 bits, their decoding, and the platform's standard codes that
// disks, the mount manager and the tools speaking to them share.
//
//   bits 31..16 device type | 15..14 access | 13..2 function | 1..0 method
#pragma once

#include "platform/kernel/types.h"

using DEVICE_TYPE = ULONG;

inline constexpr DEVICE_TYPE FILE_DEVICE_CD_ROM = 0x00000002;
inline constexpr DEVICE_TYPE FILE_DEVICE_DISK = 0x00000007;
inline constexpr DEVICE_TYPE FILE_DEVICE_FILE_SYSTEM = 0x00000009;
inline constexpr DEVICE_TYPE FILE_DEVICE_UNKNOWN = 0x00000022;
inline constexpr DEVICE_TYPE FILE_DEVICE_MASS_STORAGE = 0x0000002D;
inline constexpr DEVICE_TYPE MOUNTDEVCONTROLTYPE = 0x0000004D;  // 'M'
inline constexpr DEVICE_TYPE IOCTL_VOLUME_BASE = 0x00000056;    // 'V'
inline constexpr DEVICE_TYPE MOUNTMGRCONTROLTYPE = 0x0000006D;  // 'm'

// How the buffers travel.
inline constexpr ULONG METHOD_BUFFERED = 0;    // one system buffer: input in, output written over it
inline constexpr ULONG METHOD_IN_DIRECT = 1;   // input in the system buffer, output buffer by MDL
inline constexpr ULONG METHOD_OUT_DIRECT = 2;  // the same
inline constexpr ULONG METHOD_NEITHER = 3;     // the caller's own pointers

inline constexpr ULONG FILE_ANY_ACCESS = 0;
inline constexpr ULONG FILE_SPECIAL_ACCESS = FILE_ANY_ACCESS;
inline constexpr ULONG FILE_READ_ACCESS = 1;
inline constexpr ULONG FILE_WRITE_ACCESS = 2;

constexpr ULONG CTL_CODE(DEVICE_TYPE deviceType, ULONG function, ULONG method, ULONG access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

constexpr DEVICE_TYPE DEVICE_TYPE_FROM_CTL_CODE(ULONG code) { return code >> 16; }
constexpr ULONG ACCESS_FROM_CTL_CODE(ULONG code) { return (code >> 14) & 3; }
constexpr ULONG FUNCTION_FROM_CTL_CODE(ULONG code) { return (code >> 2) & 0xFFF; }
constexpr ULONG METHOD_FROM_CTL_CODE(ULONG code) { return code & 3; }

// Standard disk, storage, CD-ROM, volume and mount-device codes: what file systems, the
// mount manager and system tools ask a disk device.
inline constexpr ULONG IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000;
inline constexpr ULONG IOCTL_CDROM_GET_DRIVE_GEOMETRY = 0x0002404C;
inline constexpr ULONG IOCTL_DISK_GET_MEDIA_TYPES = 0x00070C00;
inline constexpr ULONG IOCTL_DISK_GET_LENGTH_INFO = 0x0007405C;
inline constexpr ULONG IOCTL_DISK_GET_PARTITION_INFO = 0x00074004;
inline constexpr ULONG IOCTL_DISK_GET_PARTITION_INFO_EX = 0x00070048;
inline constexpr ULONG IOCTL_DISK_IS_WRITABLE = 0x00070024;
inline constexpr ULONG IOCTL_DISK_SET_PARTITION_INFO = 0x0007C008;
inline constexpr ULONG IOCTL_DISK_VERIFY = 0x00070014;
inline constexpr ULONG IOCTL_DISK_CHECK_VERIFY = 0x00074800;
inline constexpr ULONG IOCTL_DISK_MEDIA_REMOVAL = 0x00074804;
inline constexpr ULONG IOCTL_CDROM_CHECK_VERIFY = 0x00024800;
inline constexpr ULONG IOCTL_STORAGE_CHECK_VERIFY = 0x002D4800;
inline constexpr ULONG IOCTL_STORAGE_CHECK_VERIFY2 = 0x002D0800;
inline constexpr ULONG IOCTL_STORAGE_MEDIA_REMOVAL = 0x002D4804;
inline constexpr ULONG IOCTL_VOLUME_ONLINE = 0x0056C008;
inline constexpr ULONG IOCTL_CDROM_READ_TOC = 0x00024000;
inline constexpr ULONG IOCTL_MOUNTDEV_QUERY_DEVICE_NAME = 0x004D0008;
inline constexpr ULONG IOCTL_MOUNTDEV_QUERY_UNIQUE_ID = 0x004D0000;
inline constexpr ULONG IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME = 0x004D000C;

// The mount manager's codes.
inline constexpr ULONG IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION = 0x006D402C;
inline constexpr ULONG IOCTL_MOUNTMGR_CREATE_POINT = 0x006DC000;
inline constexpr ULONG IOCTL_MOUNTMGR_DELETE_POINTS = 0x006DC004;
