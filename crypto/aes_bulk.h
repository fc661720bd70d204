// Many consecutive 16-byte blocks under one context, each block on its own (ECB).
// The processor's AES instructions are used when present (chosen once, at first
// use); the tables of aes.h otherwise. Every implementation gives identical bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes.h"

enum class AesImplementation {
    Tables,  // portable, the single-block functions of aes.h
    AesNi,   // AES-NI on 128-bit registers
    Vaes,    // VAES on 512-bit registers (AVX-512)
};

// The fastest implementation this processor supports.
AesImplementation AesBestImplementation();
bool AesImplementationAvailable(AesImplementation implementation);
const char* AesImplementationName(AesImplementation implementation);

// The context must hold a valid schedule (RoundCount 10, 12 or 14) of the right
// direction. input and output may be the same buffer; otherwise they must not overlap.
void AesEncryptBlocks(const AES_CONTEXT& context, const uint8_t* input, uint8_t* output,
                      size_t blockCount);
void AesDecryptBlocks(const AES_CONTEXT& context, const uint8_t* input, uint8_t* output,
                      size_t blockCount);

// The same with a chosen implementation, for tests and benchmarks. The
// implementation must be available.
void AesEncryptBlocksWith(AesImplementation implementation, const AES_CONTEXT& context,
                          const uint8_t* input, uint8_t* output, size_t blockCount);
void AesDecryptBlocksWith(AesImplementation implementation, const AES_CONTEXT& context,
                          const uint8_t* input, uint8_t* output, size_t blockCount);
