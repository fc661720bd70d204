// Bulk AES with AES-NI on 128-bit registers. This is the only file built with
// -maes -msse4.1, so it must not define or instantiate anything inline that
// other files could share (no standard-library templates): the linker could
// otherwise pick this file's copy for code that runs on any processor.
#include <immintrin.h>

#include "crypto/aes_kernels.h"

namespace {

// Eight blocks in flight hide the latency of one aesenc (about four cycles)
// behind the others at two instructions a cycle.
constexpr size_t kWideBlocks = 8;

// A direction: its two instructions and the order of its round keys
// (decryption applies round key Nr first and round key 0 last).
struct Encrypt {
    static constexpr bool kForwardKeys = true;
    static __m128i Round(__m128i block, __m128i key) { return _mm_aesenc_si128(block, key); }
    static __m128i LastRound(__m128i block, __m128i key) { return _mm_aesenclast_si128(block, key); }
};

struct Decrypt {
    static constexpr bool kForwardKeys = false;
    static __m128i Round(__m128i block, __m128i key) { return _mm_aesdec_si128(block, key); }
    static __m128i LastRound(__m128i block, __m128i key) { return _mm_aesdeclast_si128(block, key); }
};

__m128i LoadRoundKey(const AES_CONTEXT& context, int index) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&context.RoundKeys[4 * index]));
}

// `keys` holds the round keys in the order they are applied: 0..Nr when
// encrypting, Nr..0 when decrypting with the equivalent-inverse schedule.
template <typename Direction, int Rounds, size_t Width>
inline __attribute__((always_inline)) void CipherGroup(const __m128i* keys, const uint8_t* input,
                                                       uint8_t* output) {
    __m128i blocks[Width];
#pragma GCC unroll 8
    for (size_t i = 0; i < Width; ++i) {
        blocks[i] = _mm_xor_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 16 * i)), keys[0]);
    }
#pragma GCC unroll 14
    for (int round = 1; round < Rounds; ++round) {
        const __m128i key = keys[round];
#pragma GCC unroll 8
        for (size_t i = 0; i < Width; ++i) {
            blocks[i] = Direction::Round(blocks[i], key);
        }
    }
#pragma GCC unroll 8
    for (size_t i = 0; i < Width; ++i) {
        // All blocks are loaded before any is stored, so input may equal output.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 16 * i),
                         Direction::LastRound(blocks[i], keys[Rounds]));
    }
}

template <typename Direction, int Rounds>
void CipherBlocks(const AES_CONTEXT& context, const uint8_t* input, uint8_t* output,
                  size_t blockCount) {
    __m128i keys[Rounds + 1];
    for (int i = 0; i <= Rounds; ++i) {
        keys[i] = LoadRoundKey(context, Direction::kForwardKeys ? i : Rounds - i);
    }
    for (; blockCount >= kWideBlocks; blockCount -= kWideBlocks) {
        CipherGroup<Direction, Rounds, kWideBlocks>(keys, input, output);
        input += 16 * kWideBlocks;
        output += 16 * kWideBlocks;
    }
    for (; blockCount != 0; --blockCount) {
        CipherGroup<Direction, Rounds, 1>(keys, input, output);
        input += 16;
        output += 16;
    }
}

template <typename Direction>
void CipherBlocks(const AES_CONTEXT& context, const uint8_t* input, uint8_t* output,
                  size_t blockCount) {
    switch (context.RoundCount) {
        case 10:
            CipherBlocks<Direction, 10>(context, input, output, blockCount);
            break;
        case 12:
            CipherBlocks<Direction, 12>(context, input, output, blockCount);
            break;
        case 14:
            CipherBlocks<Direction, 14>(context, input, output, blockCount);
            break;
        default:  // not a schedule: nothing is written
            break;
    }
}

}  // namespace

void AesNiEncryptBlocks(const AES_CONTEXT& context, const uint8_t* input, uint8_t* output,
                        size_t blockCount) {
    CipherBlocks<Encrypt>(context, input, output, blockCount);
}

void AesNiDecryptBlocks(const AES_CONTEXT& context, const uint8_t* input, uint8_t* output,
                        size_t blockCount) {
    CipherBlocks<Decrypt>(context, input, output, blockCount);
}
