// AES (FIPS-197) with 128-, 192- and 256-bit keys: key schedules and single-block
// encryption and decryption, table-driven. This is the reference path every other
// AES path in the product must agree with byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

// One expanded key for one direction. The layout is fixed: 60 round-key words
// followed by the round count, 244 bytes. Key bytes are loaded into the words
// little-endian, so each round key lies in memory in FIPS-197 state byte order.
struct AES_CONTEXT {
    uint32_t RoundKeys[60];
    uint32_t RoundCount;  // 10, 12 or 14
};
static_assert(sizeof(AES_CONTEXT) == 244);
static_assert(offsetof(AES_CONTEXT, RoundKeys) == 0);
static_assert(offsetof(AES_CONTEXT, RoundCount) == 240);

// keyLength is in bytes (16, 24, 32) or bits (128, 192, 256). Returns 0, or -1
// for any other length, leaving the context untouched.
int AesSetEncryptKey(const uint8_t* key, uint32_t keyLength, AES_CONTEXT* context);
// Fills the schedule of the equivalent inverse cipher, in forward order.
int AesSetDecryptKey(const uint8_t* key, uint32_t keyLength, AES_CONTEXT* context);

// Returns 0, or -1 without writing when the context's RoundCount is not 10, 12 or 14.
int AesEncryptBlock(const uint8_t* input, uint8_t* output, const AES_CONTEXT* context);
int AesDecryptBlock(const uint8_t* input, uint8_t* output, const AES_CONTEXT* context);
