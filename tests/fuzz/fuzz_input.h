// Reading a fuzzer's input as a stream of values: bytes past the end read as zeros, so
// every input, however short, is a valid sequence of choices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <typename T>
    T Take() {
        T value{};
        const size_t n = sizeof(T) < Left() ? sizeof(T) : Left();
        std::memcpy(&value, data_ + used_, n);
        used_ += n;
        return value;
    }
    // Copies up to length bytes into out; the rest of out is zeroed.
    void TakeInto(void* out, size_t length) {
        const size_t n = length < Left() ? length : Left();
        std::memcpy(out, data_ + used_, n);
        std::memset(static_cast<uint8_t*>(out) + n, 0, length - n);
        used_ += n;
    }
    size_t Left() const { return size_ - used_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t used_ = 0;
};
