// The answer of IOCTL_VDISK_QUERY_ACTIVITY: how long ago a mounted volume last served a
// read or write, how long it has been mounted, and the login user of the process that
// mounted it. The input is the device number (unsigned 16-bit); the output 24 bytes,
// little-endian. Times are measured on a clock that also runs while the machine sleeps.
#pragma once

#include <cstddef>
#include <cstdint>

// LoginUid when the mounting process belonged to no login (a service, a machine
// without login records): the kernel's own "unset" value.
inline constexpr uint32_t kNoLoginUid = 0xFFFFFFFFu;

#pragma pack(push, 1)
struct VOLUME_ACTIVITY {
    uint64_t IdleMilliseconds;     // since the last read or write arrived, or since the mount
    uint64_t MountedMilliseconds;  // since the mount
    uint32_t LoginUid;             // who the mounting process was logged in as; kNoLoginUid
    uint32_t Reserved;             // 0
};
#pragma pack(pop)

static_assert(sizeof(VOLUME_ACTIVITY) == 24);
static_assert(offsetof(VOLUME_ACTIVITY, IdleMilliseconds) == 0);
static_assert(offsetof(VOLUME_ACTIVITY, MountedMilliseconds) == 8);
static_assert(offsetof(VOLUME_ACTIVITY, LoginUid) == 16);
static_assert(offsetof(VOLUME_ACTIVITY, Reserved) == 20);
