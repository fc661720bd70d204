// Wipes a record that holds key material when the scope that filled it ends, on
// every way out.
#pragma once

#include <type_traits>

#include "crypto/secure_zero.h"

template <typename T>
class WipeOnExit {
public:
    static_assert(std::is_trivially_copyable_v<T>, "only plain records are wiped");
    explicit WipeOnExit(T& object) : object_(object) {}
    ~WipeOnExit() { SecureZero(object_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    T& object_;
};
