// Bulk AES for one instruction set each, chosen at run time by aes_bulk.cpp.
// Internal to crypto/. Each kernel lives in its own file, the only file built
// for its instruction set; call one only when cpu_features.h says the
// processor (and the operating system) supports it.
//
// The context must hold a valid schedule (RoundCount 10, 12 or 14); input and
// output may be the same buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes.h"

// AES-NI on 128-bit registers.
void AesNiEncryptBlocks(const AES_CONTEXT& context, const uint8_t* input, uint8_t* output,
                        size_t blockCount);
void AesNiDecryptBlocks(const AES_CONTEXT& context, const uint8_t* input, uint8_t* output,
                        size_t blockCount);

// VAES on 512-bit registers, four blocks a register.
void VaesEncryptBlocks(const AES_CONTEXT& context, const uint8_t* input, uint8_t* output,
                       size_t blockCount);
void VaesDecryptBlocks(const AES_CONTEXT& context, const uint8_t* input, uint8_t* output,
                       size_t blockCount);
