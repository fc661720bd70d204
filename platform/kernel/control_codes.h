// Device control codes: a device type, an access, a function number and a transfer
// method packed into 32 bits, and their decoding.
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
