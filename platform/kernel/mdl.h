// Memory descriptor lists: the description of a caller's buffer that a direct-I/O
// request carries. The buffer is already in this process, so mapping it gives back its
// own address; the flags and calls keep the driver's code as it is written for a kernel
// that must map.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/kernel/types.h"

inline constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
inline constexpr CSHORT MDL_PAGES_LOCKED = 0x0002;
inline constexpr CSHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;

struct MDL {
    MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    PVOID StartVa;  // the buffer's page
    ULONG ByteCount;
    ULONG ByteOffset;  // the buffer's offset in that page
    PVOID MappedSystemVa;
};
using PMDL = MDL*;

enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };
enum MM_PAGE_PRIORITY : ULONG { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

namespace kernel {
// An MDL describing length bytes at buffer, its pages locked and not yet mapped.
std::unique_ptr<MDL> BuildMdl(void* buffer, ULONG length);
}  // namespace kernel

inline PVOID MmGetMdlVirtualAddress(const MDL* mdl) {
    return static_cast<char*>(mdl->StartVa) + mdl->ByteOffset;
}
inline ULONG MmGetMdlByteCount(const MDL* mdl) { return mdl->ByteCount; }

// Maps the described pages: the buffer's own address here. Sets MDL_MAPPED_TO_SYSTEM_VA
// and MappedSystemVa. Null for a null MDL.
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG priority);

// The mapped address if the MDL is mapped already, else maps it.
inline PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority) {
    if (!mdl) return nullptr;
    if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) return mdl->MappedSystemVa;
    return MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, priority);
}
