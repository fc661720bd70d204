#include "crypto/aes_xts.h"

#include <cstring>

#include "crypto/aes_bulk.h"
#include "crypto/secure_zero.h"

namespace {

constexpr size_t kBlocksPerSector = kXtsSectorSize / 16;
// Sectors transformed per call of the bulk kernels: enough blocks to keep their
// pipelines full, little enough for the masks to stay on the stack.
constexpr size_t kSectorsPerBatch = 8;
constexpr size_t kBatchBytes = kSectorsPerBatch * kXtsSectorSize;

// Multiplication by alpha (x) in GF(2^128) with the XTS bit order: the block is a
// little-endian 128-bit number; a carry out of the top bit folds back as 0x87.
void MultiplyByAlpha(uint64_t& low, uint64_t& high) {
    const uint64_t carry = high >> 63;
    high = (high << 1) | (low >> 63);
    low = (low << 1) ^ (carry * 0x87);
}

// Fills masks with the 32 tweak values of each of count sectors from firstSector on.
void FillMasks(const AES_CONTEXT& tweakKey, uint64_t firstSector, size_t count, uint8_t* masks) {
    uint8_t tweaks[kSectorsPerBatch * 16] = {};
    for (size_t s = 0; s < count; ++s) {
        const uint64_t number = firstSector + s;
        std::memcpy(tweaks + 16 * s, &number, sizeof(number));  // little-endian, high half zero
    }
    AesEncryptBlocks(tweakKey, tweaks, tweaks, count);
    for (size_t s = 0; s < count; ++s) {
        uint64_t low, high;
        std::memcpy(&low, tweaks + 16 * s, 8);
        std::memcpy(&high, tweaks + 16 * s + 8, 8);
        uint8_t* sector = masks + s * kXtsSectorSize;
        for (size_t j = 0; j < kBlocksPerSector; ++j) {
            std::memcpy(sector + 16 * j, &low, 8);
            std::memcpy(sector + 16 * j + 8, &high, 8);
            MultiplyByAlpha(low, high);
        }
    }
    SecureZero(tweaks, sizeof(tweaks));
}

void XorInto(uint8_t* target, const uint8_t* a, const uint8_t* b, size_t length) {
    for (size_t i = 0; i < length; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x ^= y;
        std::memcpy(target + i, &x, 8);
    }
}

template <bool kEncrypt>
void Transform(const XTS_CONTEXT& context, uint64_t firstSector, const uint8_t* input, uint8_t* output,
               size_t sectorCount) {
    alignas(64) uint8_t masks[kBatchBytes];
    for (size_t done = 0; done < sectorCount; done += kSectorsPerBatch) {
        const size_t count = sectorCount - done < kSectorsPerBatch ? sectorCount - done : kSectorsPerBatch;
        const size_t bytes = count * kXtsSectorSize;
        FillMasks(context.TweakEncrypt, firstSector + done, count, masks);
        const uint8_t* in = input + done * kXtsSectorSize;
        uint8_t* out = output + done * kXtsSectorSize;
        XorInto(out, in, masks, bytes);
        if constexpr (kEncrypt) {
            AesEncryptBlocks(context.DataEncrypt, out, out, bytes / 16);
        } else {
            AesDecryptBlocks(context.DataDecrypt, out, out, bytes / 16);
        }
        XorInto(out, out, masks, bytes);
    }
    SecureZero(masks, sizeof(masks));
}

}  // namespace

int XtsSetKey(const uint8_t key[kXtsKeySize], XTS_CONTEXT* context) {
    if (std::memcmp(key, key + 32, 32) == 0) return -1;
    AesSetEncryptKey(key, 32, &context->DataEncrypt);
    AesSetDecryptKey(key, 32, &context->DataDecrypt);
    AesSetEncryptKey(key + 32, 32, &context->TweakEncrypt);
    return 0;
}

void XtsEncryptSectors(const XTS_CONTEXT& context, uint64_t firstSector, const uint8_t* input, uint8_t* output,
                       size_t sectorCount) {
    Transform<true>(context, firstSector, input, output, sectorCount);
}

void XtsDecryptSectors(const XTS_CONTEXT& context, uint64_t firstSector, const uint8_t* input, uint8_t* output,
                       size_t sectorCount) {
    Transform<false>(context, firstSector, input, output, sectorCount);
}
