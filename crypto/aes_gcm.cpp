/*
 * Implements AES-256-GCM sealing and opening of short messages with a 96-bit nonce. Each call
 * expands the key into one encryption schedule, which serves both the counter-mode keystream and
 * the tag. Sealing encrypts first and then tags the ciphertext. Opening tags the received
 * ciphertext and decrypts only on a match. Key-derived buffers and the schedule are wiped with
 * SecureZero before returning.
 */
#include "crypto/aes_gcm.h"

#include <cstring>

#include "crypto/aes.h"
#include "crypto/secure_zero.h"

namespace {

// A 128-bit field element held as two big-endian words, so GCM's first bit is the top bit of high.
struct Block {
    uint64_t high = 0;  // bytes 0..7, big-endian
    uint64_t low = 0;   // bytes 8..15, big-endian
};

uint64_t LoadBigEndian(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
    return value;
}

void StoreBigEndian(uint8_t* bytes, uint64_t value) {
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// Zero-pads a short final chunk to 16 bytes, as GHASH requires; length must not exceed 16.
Block LoadBlock(const uint8_t* bytes, size_t length = 16) {
    uint8_t padded[16] = {};
    std::memcpy(padded, bytes, length);
    return {LoadBigEndian(padded), LoadBigEndian(padded + 8)};
}

// Multiplication in GF(2^128) with GCM's bit order (SP 800-38D algorithm 1), bit by
// bit without tables or branches on the data.
Block Multiply(Block x, const Block& y) {
    Block product;
    Block v = y;
    for (int i = 0; i < 128; ++i) {
        const uint64_t word = i < 64 ? x.high : x.low;
        const uint64_t bit = (word >> (63 - (i % 64))) & 1;
        // All ones when the bit is set and zero otherwise, so v is added without branching on x.
        const uint64_t mask = 0 - bit;
        product.high ^= v.high & mask;
        product.low ^= v.low & mask;
        // Multiplies v by x in GCM's reflected order: a right shift, where a bit falling off the
        // low end folds back as the reduction constant R in the top byte.
        const uint64_t carry = v.low & 1;
        v.low = (v.low >> 1) | (v.high << 63);
        v.high = (v.high >> 1) ^ ((0 - carry) & 0xE100000000000000ULL);
    }
    return product;
}

class Ghash {
public:
    explicit Ghash(const Block& subkey) : subkey_(subkey) {}
    // Wipes the running hash and the subkey H, both derived from the key.
    ~Ghash() { SecureZero(state_); SecureZero(subkey_); }

    void Absorb(const uint8_t* data, size_t length) {
        // A final partial chunk is zero-padded; for example, 20 bytes absorb one full block and
        // then 4 bytes plus 12 zeros. A length of 0 absorbs nothing.
        for (size_t at = 0; at < length; at += 16) {
            const size_t take = length - at < 16 ? length - at : 16;
            const Block block = LoadBlock(data + at, take);
            state_.high ^= block.high;
            state_.low ^= block.low;
            state_ = Multiply(state_, subkey_);
        }
    }
    void AbsorbLengths(size_t associatedLength, size_t length) {
        uint8_t lengths[16];
        // GCM encodes the lengths in bits; for example, 20 bytes of associated data become 160.
        StoreBigEndian(lengths, uint64_t{associatedLength} * 8);
        StoreBigEndian(lengths + 8, uint64_t{length} * 8);
        Absorb(lengths, sizeof(lengths));
    }
    const Block& State() const { return state_; }

private:
    Block subkey_;
    Block state_;
};

// The keystream of counter blocks J0 + 1, J0 + 2, ... applied to length bytes.
void CounterMode(const AES_CONTEXT& context, const uint8_t nonce[kGcmNonceSize], const uint8_t* input,
                 size_t length, uint8_t* output) {
    uint8_t counter[16];
    std::memcpy(counter, nonce, kGcmNonceSize);
    uint8_t stream[16];
    uint32_t number = 2;  // J0 ends in 1; the first data block uses 2
    for (size_t at = 0; at < length; at += 16, ++number) {
        // Bytes 8..11 repeat nonce bytes 8..11 and bytes 12..15 hold the 32-bit counter; the
        // second chunk (at = 16) uses number 3.
        StoreBigEndian(counter + 8, (uint64_t{LoadBigEndian(nonce + 4) & 0xFFFFFFFF} << 32) | number);
        AesEncryptBlock(counter, stream, &context);
        // Handles a short final block; for example, length 20 uses 16 bytes and then 4 bytes of
        // the second keystream block.
        const size_t take = length - at < 16 ? length - at : 16;
        for (size_t i = 0; i < take; ++i) output[at + i] = input[at + i] ^ stream[i];
    }
    SecureZero(stream, sizeof(stream));
}

// The tag of ciphertext sealed under the associated data.
void ComputeTag(const AES_CONTEXT& context, const uint8_t nonce[kGcmNonceSize], const uint8_t* associated,
                size_t associatedLength, const uint8_t* sealed, size_t length, uint8_t tag[kGcmTagSize]) {
    uint8_t zero[16] = {};
    uint8_t hashKey[16];
    // The hash subkey H is the encryption of the all-zero block.
    AesEncryptBlock(zero, hashKey, &context);
    Ghash ghash(LoadBlock(hashKey));
    SecureZero(hashKey, sizeof(hashKey));
    ghash.Absorb(associated, associatedLength);
    ghash.Absorb(sealed, length);
    ghash.AbsorbLengths(associatedLength, length);

    uint8_t j0[16] = {};
    std::memcpy(j0, nonce, kGcmNonceSize);
    // J0 is the nonce followed by a 32-bit big-endian 1, the form used for 96-bit nonces.
    j0[15] = 1;
    uint8_t mask[16];
    AesEncryptBlock(j0, mask, &context);
    StoreBigEndian(tag, ghash.State().high);
    StoreBigEndian(tag + 8, ghash.State().low);
    // The tag is the GHASH state XORed with the encryption of J0.
    for (size_t i = 0; i < kGcmTagSize; ++i) tag[i] ^= mask[i];
    SecureZero(mask, sizeof(mask));
}

}  // namespace

void AesGcmSeal(const uint8_t key[kGcmKeySize], const uint8_t nonce[kGcmNonceSize], const uint8_t* associated,
                size_t associatedLength, const uint8_t* plain, size_t length, uint8_t* sealed,
                uint8_t tag[kGcmTagSize]) {
    AES_CONTEXT context{};
    AesSetEncryptKey(key, kGcmKeySize, &context);
    CounterMode(context, nonce, plain, length, sealed);
    // The tag covers the ciphertext, so it runs after CounterMode has filled sealed.
    ComputeTag(context, nonce, associated, associatedLength, sealed, length, tag);
    SecureZero(context);
}

bool AesGcmOpen(const uint8_t key[kGcmKeySize], const uint8_t nonce[kGcmNonceSize], const uint8_t* associated,
                size_t associatedLength, const uint8_t* sealed, size_t length, const uint8_t tag[kGcmTagSize],
                uint8_t* plain) {
    AES_CONTEXT context{};
    AesSetEncryptKey(key, kGcmKeySize, &context);
    uint8_t expected[kGcmTagSize];
    ComputeTag(context, nonce, associated, associatedLength, sealed, length, expected);
    uint8_t difference = 0;
    // ORs every byte difference instead of stopping at the first mismatch, so the time does not
    // depend on where the tags differ.
    for (size_t i = 0; i < kGcmTagSize; ++i) difference |= static_cast<uint8_t>(expected[i] ^ tag[i]);
    SecureZero(expected, sizeof(expected));
    if (difference == 0) CounterMode(context, nonce, sealed, length, plain);
    SecureZero(context);
    return difference == 0;
}
