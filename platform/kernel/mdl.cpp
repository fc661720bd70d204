/*
 * Describes an in-process buffer as an MDL, and maps it by handing back the buffer's own address
 * while keeping the flag and field updates a driver expects.
 */
#include "platform/kernel/mdl.h"

#include <new>

namespace kernel {

namespace {
constexpr uintptr_t kPageSize = 4096;
}

std::unique_ptr<MDL> BuildMdl(void* buffer, ULONG length) {
    std::unique_ptr<MDL> mdl(new (std::nothrow) MDL{});
    if (!mdl) return nullptr;
    const auto address = reinterpret_cast<uintptr_t>(buffer);
    mdl->Size = sizeof(MDL);
    mdl->MdlFlags = MDL_PAGES_LOCKED;
    // Splits the address into page base and offset: 0x12345 gives StartVa 0x12000 and ByteOffset
    // 0x345.
    mdl->StartVa = reinterpret_cast<PVOID>(address & ~(kPageSize - 1));
    mdl->ByteOffset = static_cast<ULONG>(address & (kPageSize - 1));
    mdl->ByteCount = length;
    return mdl;
}

}  // namespace kernel

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG priority) {
    (void)accessMode;
    (void)cacheType;
    (void)requestedAddress;
    (void)bugCheckOnFailure;
    (void)priority;
    if (!mdl) return nullptr;
    // StartVa plus ByteOffset rebuilds the buffer address given to BuildMdl.
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return mdl->MappedSystemVa;
}
