// The records of the mount manager's control codes, byte for byte. Names follow them
// at the offsets the records give, as UTF-16 without a terminator; lengths are bytes.
#pragma once

#include <cstddef>
#include <cstdint>

struct MOUNTMGR_TARGET_NAME {  // input of IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION
    uint16_t DeviceNameLength;
    // the device name follows
};

struct MOUNTMGR_CREATE_POINT_INPUT {  // input of IOCTL_MOUNTMGR_CREATE_POINT
    uint16_t SymbolicLinkNameOffset;
    uint16_t SymbolicLinkNameLength;
    uint16_t DeviceNameOffset;
    uint16_t DeviceNameLength;
};

struct MOUNTMGR_MOUNT_POINT {  // input of IOCTL_MOUNTMGR_DELETE_POINTS
    uint32_t SymbolicLinkNameOffset;
    uint16_t SymbolicLinkNameLength;
    uint16_t Reserved1;
    uint32_t UniqueIdOffset;
    uint16_t UniqueIdLength;
    uint16_t Reserved2;
    uint32_t DeviceNameOffset;
    uint16_t DeviceNameLength;
    uint16_t Reserved3;
};

struct MOUNTMGR_MOUNT_POINTS {  // output of IOCTL_MOUNTMGR_DELETE_POINTS
    uint32_t Size;
    uint32_t NumberOfMountPoints;
    // MOUNTMGR_MOUNT_POINT entries follow
};

static_assert(sizeof(MOUNTMGR_TARGET_NAME) == 2);
static_assert(sizeof(MOUNTMGR_CREATE_POINT_INPUT) == 8);
static_assert(offsetof(MOUNTMGR_CREATE_POINT_INPUT, DeviceNameOffset) == 4);
static_assert(sizeof(MOUNTMGR_MOUNT_POINT) == 24);
static_assert(offsetof(MOUNTMGR_MOUNT_POINT, UniqueIdOffset) == 8);
static_assert(offsetof(MOUNTMGR_MOUNT_POINT, DeviceNameOffset) == 16);
static_assert(sizeof(MOUNTMGR_MOUNT_POINTS) == 8);

inline constexpr char16_t kMountManagerDeviceName[] = u"\\Device\\MountPointManager";
