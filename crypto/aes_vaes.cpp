// Bulk AES with VAES on 512-bit registers, four blocks a register. This is the
// only file built with -mvaes -mavx512f -mavx512bw, so it must not define or
// instantiate anything inline that other files could share (no standard-library
// templates): the linker could otherwise pick this file's copy for code that
// runs on any processor.
#include <immintrin.h>

#include "crypto/aes_kernels.h"

namespace {

constexpr size_t kBlocksPerRegister = 4;
// Eight registers (32 blocks, one 512-byte sector) in flight hide the latency
// of each vaesenc; with the 15 broadcast round keys that is 23 of the 32 zmm
// registers, so nothing spills.
constexpr size_t kWideRegisters = 8;
constexpr size_t kWideBlocks = kWideRegisters * kBlocksPerRegister;

// A direction: its two instructions and the order of its round keys
// (decryption applies round key Nr first and round key 0 last).
struct Encrypt {
    static constexpr bool kForwardKeys = true;
    static __m512i Round(__m512i blocks, __m512i key) { return _mm512_aesenc_epi128(blocks, key); }
    static __m512i LastRound(__m512i blocks, __m512i key) {
        return _mm512_aesenclast_epi128(blocks, key);
    }
};

struct Decrypt {
    static constexpr bool kForwardKeys = false;
    static __m512i Round(__m512i blocks, __m512i key) { return _mm512_aesdec_epi128(blocks, key); }
    static __m512i LastRound(__m512i blocks, __m512i key) {
        return _mm512_aesdeclast_epi128(blocks, key);
    }
};

// One round key in all four 128-bit lanes. (The zero-masking form with every
// lane selected is the plain broadcast; the unmasked intrinsic draws a false
// "uninitialized" warning from GCC 12's header.)
__m512i LoadRoundKey(const AES_CONTEXT& context, int index) {
    const __m128i key =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(&context.RoundKeys[4 * index]));
    return _mm512_maskz_broadcast_i32x4(static_cast<__mmask16>(0xFFFF), key);
}

template <typename Direction, int Rounds, size_t Registers>
inline __attribute__((always_inline)) void CipherRegisters(const __m512i* keys, __m512i* blocks) {
#pragma GCC unroll 8
    for (size_t i = 0; i < Registers; ++i) {
        blocks[i] = _mm512_xor_si512(blocks[i], keys[0]);
    }
#pragma GCC unroll 14
    for (int round = 1; round < Rounds; ++round) {
        const __m512i key = keys[round];
#pragma GCC unroll 8
        for (size_t i = 0; i < Registers; ++i) {
            blocks[i] = Direction::Round(blocks[i], key);
        }
    }
#pragma GCC unroll 8
    for (size_t i = 0; i < Registers; ++i) {
        blocks[i] = Direction::LastRound(blocks[i], keys[Rounds]);
    }
}

template <typename Direction, int Rounds>
void CipherBlocks(const AES_CONTEXT& context, const uint8_t* input, uint8_t* output,
                  size_t blockCount) {
    __m512i keys[Rounds + 1];
    for (int i = 0; i <= Rounds; ++i) {
        keys[i] = LoadRoundKey(context, Direction::kForwardKeys ? i : Rounds - i);
    }

    // Every group is loaded in full before any of it is stored, so input may equal output.
    for (; blockCount >= kWideBlocks; blockCount -= kWideBlocks) {
        __m512i blocks[kWideRegisters];
#pragma GCC unroll 8
        for (size_t i = 0; i < kWideRegisters; ++i) {
            blocks[i] = _mm512_loadu_si512(input + 64 * i);
        }
        CipherRegisters<Direction, Rounds, kWideRegisters>(keys, blocks);
#pragma GCC unroll 8
        for (size_t i = 0; i < kWideRegisters; ++i) {
            _mm512_storeu_si512(output + 64 * i, blocks[i]);
        }
        input += 16 * kWideBlocks;
        output += 16 * kWideBlocks;
    }
    for (; blockCount >= kBlocksPerRegister; blockCount -= kBlocksPerRegister) {
        __m512i blocks = _mm512_loadu_si512(input);
        CipherRegisters<Direction, Rounds, 1>(keys, &blocks);
        _mm512_storeu_si512(output, blocks);
        input += 16 * kBlocksPerRegister;
        output += 16 * kBlocksPerRegister;
    }
    if (blockCount != 0) {
        // One to three blocks left: two 64-bit lanes each. Masked-off lanes are
        // neither read nor written, so nothing past the buffers is touched.
        const __mmask8 lanes = static_cast<__mmask8>((1u << (2 * blockCount)) - 1);
        __m512i blocks = _mm512_maskz_loadu_epi64(lanes, input);
        CipherRegisters<Direction, Rounds, 1>(keys, &blocks);
        _mm512_mask_storeu_epi64(output, lanes, blocks);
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

void VaesEncryptBlocks(const AES_CONTEXT& context, const uint8_t* input, uint8_t* output,
                       size_t blockCount) {
    CipherBlocks<Encrypt>(context, input, output, blockCount);
}

void VaesDecryptBlocks(const AES_CONTEXT& context, const uint8_t* input, uint8_t* output,
                       size_t blockCount) {
    CipherBlocks<Decrypt>(context, input, output, blockCount);
}
