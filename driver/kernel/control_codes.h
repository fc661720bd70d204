// The control codes the driver's devices answer: its five private codes, and the
// standard disk, storage, CD-ROM, mount-device and volume codes. The values are an
// interface shared with the program and with other drivers.
#pragma once

#include <cstdint>

#include "platform/kernel/control_codes.h"

// Private codes: device type 0x8000, read and write access, buffered.
inline constexpr uint32_t kVdiskDeviceType = 0x8000;
// CTL_CODE packs the device type into bits 16 to 31, the access into bits 14 and 15, the function
// into bits 2 to 13 and the method into bits 0 and 1: 0x8000 << 16, 3 << 14 and 0x800 << 2 give
// 0x80000000 + 0xC000 + 0x2000 = 0x8000E000.
inline constexpr uint32_t IOCTL_VDISK_ALLOCATE_DEVICE =
    CTL_CODE(kVdiskDeviceType, 0x800, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
// Each next function number adds 4 to the code: 0x801 << 2 is 0x2004, giving 0x8000E004.
inline constexpr uint32_t IOCTL_VDISK_MOUNT =
    CTL_CODE(kVdiskDeviceType, 0x801, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
inline constexpr uint32_t IOCTL_VDISK_UNMOUNT =
    CTL_CODE(kVdiskDeviceType, 0x802, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
inline constexpr uint32_t IOCTL_VDISK_QUERY_VOLUME =
    CTL_CODE(kVdiskDeviceType, 0x803, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
inline constexpr uint32_t IOCTL_VDISK_DEVICE_COUNT =
    CTL_CODE(kVdiskDeviceType, 0x804, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
// The program and other drivers use these values, so any change to the device type, a function,
// the method or the access fails the build here.
static_assert(IOCTL_VDISK_ALLOCATE_DEVICE == 0x8000E000);
static_assert(IOCTL_VDISK_MOUNT == 0x8000E004);
static_assert(IOCTL_VDISK_UNMOUNT == 0x8000E008);
static_assert(IOCTL_VDISK_QUERY_VOLUME == 0x8000E00C);
static_assert(IOCTL_VDISK_DEVICE_COUNT == 0x8000E010);

// Standard codes.
inline constexpr uint32_t IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000;
// The same layout read backwards: device type 2, read access 0x4000, function 0x4C >> 2 = 0x13,
// buffered.
inline constexpr uint32_t IOCTL_CDROM_GET_DRIVE_GEOMETRY = 0x0002404C;
inline constexpr uint32_t IOCTL_DISK_GET_MEDIA_TYPES = 0x00070C00;
inline constexpr uint32_t IOCTL_DISK_GET_LENGTH_INFO = 0x0007405C;
inline constexpr uint32_t IOCTL_DISK_GET_PARTITION_INFO = 0x00074004;
inline constexpr uint32_t IOCTL_DISK_GET_PARTITION_INFO_EX = 0x00070048;
inline constexpr uint32_t IOCTL_DISK_IS_WRITABLE = 0x00070024;
inline constexpr uint32_t IOCTL_DISK_SET_PARTITION_INFO = 0x0007C008;
inline constexpr uint32_t IOCTL_DISK_VERIFY = 0x00070014;
inline constexpr uint32_t IOCTL_DISK_CHECK_VERIFY = 0x00074800;
inline constexpr uint32_t IOCTL_DISK_MEDIA_REMOVAL = 0x00074804;
inline constexpr uint32_t IOCTL_CDROM_CHECK_VERIFY = 0x00024800;
inline constexpr uint32_t IOCTL_STORAGE_CHECK_VERIFY = 0x002D4800;
// Differs from IOCTL_STORAGE_CHECK_VERIFY only in its access bits, 0 rather than 0x4000 for read,
// with the same function 0x800 >> 2 = 0x200.
inline constexpr uint32_t IOCTL_STORAGE_CHECK_VERIFY2 = 0x002D0800;
inline constexpr uint32_t IOCTL_STORAGE_MEDIA_REMOVAL = 0x002D4804;
inline constexpr uint32_t IOCTL_VOLUME_ONLINE = 0x0056C008;
inline constexpr uint32_t IOCTL_CDROM_READ_TOC = 0x00024000;
inline constexpr uint32_t IOCTL_MOUNTDEV_QUERY_DEVICE_NAME = 0x004D0008;
inline constexpr uint32_t IOCTL_MOUNTDEV_QUERY_UNIQUE_ID = 0x004D0000;
inline constexpr uint32_t IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME = 0x004D000C;

// The mount manager's codes.
inline constexpr uint32_t IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION = 0x006D402C;
// The low half 0xC000 is read and write access (3 << 14), function 0, buffered.
inline constexpr uint32_t IOCTL_MOUNTMGR_CREATE_POINT = 0x006DC000;
inline constexpr uint32_t IOCTL_MOUNTMGR_DELETE_POINTS = 0x006DC004;
