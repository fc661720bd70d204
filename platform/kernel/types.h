// The scalar types and small records the driver code is written in, so that it reads
// like the kernel code it is modelled on. Widths are fixed: ULONG is 32 bits here too.
#pragma once

#include <cstdint>

using UCHAR = uint8_t;
using CHAR = char;
using CCHAR = int8_t;
using USHORT = uint16_t;
using CSHORT = int16_t;
using ULONG = uint32_t;
using LONG = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using ULONG_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using PVOID = void*;
using PULONG = ULONG*;

using BOOLEAN = uint8_t;
inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

using ACCESS_MASK = ULONG;
using KPRIORITY = LONG;
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;

// An opaque reference to an object in the handle table (see handles.h).
using HANDLE = struct HANDLE_VALUE*;
using PHANDLE = HANDLE*;

enum KPROCESSOR_MODE : CCHAR { KernelMode = 0, UserMode = 1 };

// Why a thread waits. Recorded nowhere; kept so waits read as they do in the driver.
enum KWAIT_REASON { Executive = 0, UserRequest = 6 };

// A signed 64-bit value with its two halves. Negative wait timeouts are relative, in
// 100-nanosecond units.
union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;
static_assert(sizeof(LARGE_INTEGER) == 8);
