// SHA-512 (FIPS 180-2).
#pragma once

#include <cstddef>
#include <cstdint>

struct SHA512_CONTEXT {
    uint64_t ByteCount[2];  // bytes hashed so far, low half first
    uint64_t State[8];
    uint8_t Buffer[128];    // an incomplete block
};

void Sha512Init(SHA512_CONTEXT* context);
void Sha512Update(const void* data, size_t length, SHA512_CONTEXT* context);
void Sha512Final(uint8_t digest[64], SHA512_CONTEXT* context);
