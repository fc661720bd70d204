// Wiping key material in a way the compiler may not remove.
#pragma once

#include <cstddef>

void SecureZero(void* data, size_t length);

template <typename T>
void SecureZero(T& object) {
    SecureZero(&object, sizeof(object));
}
