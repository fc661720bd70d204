// AES-256-XTS over 512-byte sectors: the data transform of strong volumes.
//
// Each sector is one XTS data unit whose tweak is its sector number as a 128-bit
// little-endian integer (the "plain64" numbering of disk encryption), encrypted
// under the tweak key; the 32 blocks of the sector are then each masked with the
// tweak times alpha^j in GF(2^128) before and after the block cipher. The 64-byte
// volume key is split as usual: bytes 0..31 the data key, bytes 32..63 the tweak key.
//
// Built on the bulk ECB kernels of aes_bulk.h, so it runs on the same instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes.h"

inline constexpr size_t kXtsSectorSize = 512;
inline constexpr size_t kXtsKeySize = 64;

// The three schedules one XTS key needs: the data key in both directions and the
// tweak key for encryption (the tweak is only ever encrypted).
struct XTS_CONTEXT {
    AES_CONTEXT DataEncrypt;
    AES_CONTEXT DataDecrypt;
    AES_CONTEXT TweakEncrypt;
};

// Expands a 64-byte key. A key whose halves are equal is refused (-1, context
// untouched): XTS is not secure with it. Returns 0 otherwise.
int XtsSetKey(const uint8_t key[kXtsKeySize], XTS_CONTEXT* context);

// sectorCount whole sectors starting at sector number firstSector. input and output
// may be the same buffer; otherwise they must not overlap.
void XtsEncryptSectors(const XTS_CONTEXT& context, uint64_t firstSector, const uint8_t* input,
                       uint8_t* output, size_t sectorCount);
void XtsDecryptSectors(const XTS_CONTEXT& context, uint64_t firstSector, const uint8_t* input,
                       uint8_t* output, size_t sectorCount);
