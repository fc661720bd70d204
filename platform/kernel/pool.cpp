#include "platform/kernel/pool.h"

#include <cstdlib>

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, size_t numberOfBytes, ULONG tag) {
    (void)poolType;
    (void)tag;
    // A block of no bytes is still a block of its own, as on the platform.
    return std::malloc(numberOfBytes ? numberOfBytes : 1);
}

void ExFreePoolWithTag(PVOID block, ULONG tag) {
    (void)tag;
    std::free(block);
}
