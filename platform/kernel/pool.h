// Pool memory: blocks from the heap, aligned for any scalar type. Paged and non-paged
// pools are one here. A block is not zeroed. Null when memory is short.
#pragma once

#include <cstddef>

#include "platform/kernel/types.h"

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, size_t numberOfBytes, ULONG tag);
inline PVOID ExAllocatePool(POOL_TYPE poolType, size_t numberOfBytes) {
    return ExAllocatePoolWithTag(poolType, numberOfBytes, 0);
}
void ExFreePoolWithTag(PVOID block, ULONG tag);
inline void ExFreePool(PVOID block) { ExFreePoolWithTag(block, 0); }
