#include "crypto/secure_zero.h"

#include <cstring>

void SecureZero(void* data, size_t length) {
    std::memset(data, 0, length);
    // Tell the compiler the zeroed memory is read afterwards, so the memset of
    // an object about to die is not dropped as a dead store.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}
