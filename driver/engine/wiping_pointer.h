// Owning pointers for records that hold key material: the memory is wiped before
// it is given back.
#pragma once

#include <memory>
#include <type_traits>

#include "crypto/secure_zero.h"

template <typename T>
struct WipeAndDelete {
    static_assert(std::is_trivially_destructible_v<T>, "only plain records are wiped");
    void operator()(T* object) const {
        SecureZero(*object);
        delete object;
    }
};

template <typename T>
using WipingPointer = std::unique_ptr<T, WipeAndDelete<T>>;

// A zero-initialised record.
template <typename T>
WipingPointer<T> MakeWiping() {
    return WipingPointer<T>(new T{});
}
