/*
 * Computes SHA-512 digests incrementally. Sha512Init sets the starting state, Sha512Update hashes
 * whole 128-byte blocks straight from the caller's data and keeps any leftover bytes in the
 * context's Buffer, and Sha512Final pads the last block with 0x80, zeros and the 128-bit bit
 * length before writing the state out big-endian. The number of buffered bytes is never stored; it
 * is derived from the byte count, so the count and Buffer must only change together. Final wipes
 * the whole context, so reusing it needs Sha512Init again.
 */
#include "crypto/sha512.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "crypto/secure_zero.h"

namespace {

constexpr uint64_t kInitialState[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

constexpr uint64_t kRoundConstants[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// Sixteen 64-bit message words.
constexpr size_t kBlockSize = 128;

// Most significant byte first, byte by byte, so neither host byte order nor alignment matters:
// bytes 01 02 … 08 give 0x0102030405060708.
uint64_t LoadBigEndian64(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// Fills from the last byte backwards, taking the lowest eight bits each time, so bytes[0] ends
// with the most significant byte.
void StoreBigEndian64(uint64_t value, uint8_t* bytes) {
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// Expands the block's 16 words into 80 schedule words, runs 80 rounds on working copies of the
// state, then adds them back; block needs no alignment.
void ProcessBlock(uint64_t state[8], const uint8_t* block) {
    uint64_t schedule[80];
    for (int t = 0; t < 16; ++t) {
        schedule[t] = LoadBigEndian64(block + 8 * t);
    }
    // Each word depends on words t-2, t-7, t-15 and t-16, so the schedule must be filled in
    // ascending order.
    for (int t = 16; t < 80; ++t) {
        const uint64_t w15 = schedule[t - 15];
        const uint64_t w2 = schedule[t - 2];
        const uint64_t sigma0 = std::rotr(w15, 1) ^ std::rotr(w15, 8) ^ (w15 >> 7);
        const uint64_t sigma1 = std::rotr(w2, 19) ^ std::rotr(w2, 61) ^ (w2 >> 6);
        schedule[t] = sigma1 + schedule[t - 7] + sigma0 + schedule[t - 16];
    }

    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 80; ++t) {
        const uint64_t sum1 = std::rotr(e, 14) ^ std::rotr(e, 18) ^ std::rotr(e, 41);
        const uint64_t choose = (e & f) ^ (~e & g);
        const uint64_t temp1 = h + sum1 + choose + kRoundConstants[t] + schedule[t];
        const uint64_t sum0 = std::rotr(a, 28) ^ std::rotr(a, 34) ^ std::rotr(a, 39);
        const uint64_t majority = (a & b) ^ (a & c) ^ (b & c);
        const uint64_t temp2 = sum0 + majority;
        // Each round shifts the eight working values down one place; only a and e take newly
        // computed values.
        h = g;
        g = f;
        f = e;
        e = d + temp1;
        d = c;
        c = b;
        b = a;
        a = temp1 + temp2;
    }
    // Added to the state rather than stored over it, so each block's result depends on every block
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    // The schedule holds the message words, and the message is usually key material.
    SecureZero(schedule);
}

// Only the low half is needed: 2^64 is a multiple of 128, so the high half never changes the
// remainder.
size_t BufferedBytes(const SHA512_CONTEXT& context) {
    return static_cast<size_t>(context.ByteCount[0] % kBlockSize);
}

// A 128-bit add: the low half wrapped exactly when it ends below length, e.g. 0xFFFFFFFFFFFFFFF0 +
// 0x20 gives 0x10, so the high half gains one.
void AddToByteCount(SHA512_CONTEXT& context, uint64_t length) {
    context.ByteCount[0] += length;
    if (context.ByteCount[0] < length) {
        ++context.ByteCount[1];
    }
}

}  // namespace

void Sha512Init(SHA512_CONTEXT* context) {
    context->ByteCount[0] = 0;
    context->ByteCount[1] = 0;
    std::memcpy(context->State, kInitialState, sizeof(kInitialState));
    std::memset(context->Buffer, 0, sizeof(context->Buffer));
}

void Sha512Update(const void* data, size_t length, SHA512_CONTEXT* context) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Read before the count grows, since afterwards it would already include the new bytes.
    size_t buffered = BufferedBytes(*context);
    AddToByteCount(*context, length);

    // Tops up a partial block first: with 100 bytes buffered, 20 more make 120 and return; 40 more
    // fill it with 28 and leave 12 for below.
    if (buffered != 0) {
        const size_t take = std::min(length, kBlockSize - buffered);
        std::memcpy(context->Buffer + buffered, bytes, take);
        bytes += take;
        length -= take;
        buffered += take;
        if (buffered < kBlockSize) {
            return;
        }
        ProcessBlock(context->State, context->Buffer);
    }
    // Whole blocks are hashed in place from the caller's memory, with no copy.
    for (; length >= kBlockSize; bytes += kBlockSize, length -= kBlockSize) {
        ProcessBlock(context->State, bytes);
    }
    // The remainder starts at Buffer's beginning: Buffer was either empty or just processed.
    if (length != 0) {
        std::memcpy(context->Buffer, bytes, length);
    }
}

void Sha512Final(uint8_t digest[64], SHA512_CONTEXT* context) {
    // The length in bits as a 128-bit number: the byte count shifted left by 3.
    const uint64_t bitCountHigh = context->ByteCount[1] << 3 | context->ByteCount[0] >> 61;
    const uint64_t bitCountLow = context->ByteCount[0] << 3;

    size_t buffered = BufferedBytes(*context);
    context->Buffer[buffered++] = 0x80;
    // The length takes the last 16 bytes; past 112 used bytes there is no room, so this block is
    // zero-filled and processed and the length goes into a fresh block. 112 buffered plus 0x80
    // gives 113, two blocks; 111 gives 112, one.
    if (buffered > kBlockSize - 16) {
        std::memset(context->Buffer + buffered, 0, kBlockSize - buffered);
        ProcessBlock(context->State, context->Buffer);
        buffered = 0;
    }
    std::memset(context->Buffer + buffered, 0, kBlockSize - 16 - buffered);
    StoreBigEndian64(bitCountHigh, context->Buffer + kBlockSize - 16);
    StoreBigEndian64(bitCountLow, context->Buffer + kBlockSize - 8);
    ProcessBlock(context->State, context->Buffer);

    // The digest is the eight state words in order, each big-endian.
    for (int i = 0; i < 8; ++i) {
        StoreBigEndian64(context->State[i], digest + 8 * i);
    }
    // What was hashed is often a password key; leave nothing of it behind.
    SecureZero(*context);
}
