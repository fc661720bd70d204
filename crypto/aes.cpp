#include "crypto/aes.h"

#include <bit>

#include "crypto/aes_tables.h"

namespace {

using aes_tables::kDecrypt;
using aes_tables::kDecryptLast;
using aes_tables::kEncrypt;
using aes_tables::kEncryptLast;
using aes_tables::kInverseMixColumns;

constexpr uint8_t kRoundConstants[10] = {0x01, 0x02, 0x04, 0x08, 0x10,
                                         0x20, 0x40, 0x80, 0x1B, 0x36};

// Round count for a key length given in bytes or in bits; 0 for any other length.
uint32_t RoundCountForKeyLength(uint32_t keyLength) {
    switch (keyLength) {
        case 16:
        case 128:
            return 10;
        case 24:
        case 192:
            return 12;
        case 32:
        case 256:
            return 14;
        default:
            return 0;
    }
}

bool IsValidRoundCount(uint32_t roundCount) {
    return roundCount == 10 || roundCount == 12 || roundCount == 14;
}

// Bytes to words little-endian whatever the host's byte order, so the
// context layout is the same everywhere.
uint32_t LoadWord(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

void StoreWord(uint32_t word, uint8_t* bytes) {
    bytes[0] = static_cast<uint8_t>(word);
    bytes[1] = static_cast<uint8_t>(word >> 8);
    bytes[2] = static_cast<uint8_t>(word >> 16);
    bytes[3] = static_cast<uint8_t>(word >> 24);
}

uint8_t Byte(uint32_t word, int row) {
    return static_cast<uint8_t>(word >> (8 * row));
}

uint32_t SubWord(uint32_t word) {
    return kEncryptLast[0][Byte(word, 0)] ^ kEncryptLast[1][Byte(word, 1)] ^
           kEncryptLast[2][Byte(word, 2)] ^ kEncryptLast[3][Byte(word, 3)];
}

uint32_t InverseMixColumn(uint32_t word) {
    return kInverseMixColumns[0][Byte(word, 0)] ^ kInverseMixColumns[1][Byte(word, 1)] ^
           kInverseMixColumns[2][Byte(word, 2)] ^ kInverseMixColumns[3][Byte(word, 3)];
}

// The state as four columns, row 0 in the low byte of each.
struct State {
    uint32_t c0, c1, c2, c3;
};

State LoadState(const uint8_t* bytes, const uint32_t* roundKey) {
    return {LoadWord(bytes) ^ roundKey[0], LoadWord(bytes + 4) ^ roundKey[1],
            LoadWord(bytes + 8) ^ roundKey[2], LoadWord(bytes + 12) ^ roundKey[3]};
}

void StoreState(const State& state, uint8_t* bytes) {
    StoreWord(state.c0, bytes);
    StoreWord(state.c1, bytes + 4);
    StoreWord(state.c2, bytes + 8);
    StoreWord(state.c3, bytes + 12);
}

// One output column of a round: table r takes row r of the column that
// (Inv)ShiftRows brings into place. With the full-round tables this is a whole
// round; with the final-round tables, the round without (Inv)MixColumns.
inline __attribute__((always_inline)) uint32_t RoundColumn(const aes_tables::WordTables& t,
                                                           uint32_t a, uint32_t b, uint32_t c,
                                                           uint32_t d, uint32_t roundKey) {
    return t[0][Byte(a, 0)] ^ t[1][Byte(b, 1)] ^ t[2][Byte(c, 2)] ^ t[3][Byte(d, 3)] ^ roundKey;
}

// ShiftRows brings row r from column c + r.
inline __attribute__((always_inline)) State EncryptRound(const aes_tables::WordTables& t,
                                                         const State& s, const uint32_t* k) {
    return {RoundColumn(t, s.c0, s.c1, s.c2, s.c3, k[0]),
            RoundColumn(t, s.c1, s.c2, s.c3, s.c0, k[1]),
            RoundColumn(t, s.c2, s.c3, s.c0, s.c1, k[2]),
            RoundColumn(t, s.c3, s.c0, s.c1, s.c2, k[3])};
}

// InvShiftRows brings row r from column c - r.
inline __attribute__((always_inline)) State DecryptRound(const aes_tables::WordTables& t,
                                                         const State& s, const uint32_t* k) {
    return {RoundColumn(t, s.c0, s.c3, s.c2, s.c1, k[0]),
            RoundColumn(t, s.c1, s.c0, s.c3, s.c2, k[1]),
            RoundColumn(t, s.c2, s.c1, s.c0, s.c3, k[2]),
            RoundColumn(t, s.c3, s.c2, s.c1, s.c0, k[3])};
}

}  // namespace

int AesSetEncryptKey(const uint8_t* key, uint32_t keyLength, AES_CONTEXT* context) {
    const uint32_t rounds = RoundCountForKeyLength(keyLength);
    if (rounds == 0) {
        return -1;
    }
    const uint32_t keyWords = rounds - 6;  // Nk: 4, 6 or 8
    const uint32_t totalWords = 4 * (rounds + 1);
    uint32_t* w = context->RoundKeys;

    for (uint32_t i = 0; i < keyWords; ++i) {
        w[i] = LoadWord(key + 4 * i);
    }
    for (uint32_t i = keyWords; i < totalWords; ++i) {
        uint32_t temp = w[i - 1];
        if (i % keyWords == 0) {
            // RotWord moves byte 1 into row 0: a right rotation of the little-endian word.
            temp = SubWord(std::rotr(temp, 8)) ^ kRoundConstants[i / keyWords - 1];
        } else if (keyWords == 8 && i % keyWords == 4) {
            temp = SubWord(temp);
        }
        w[i] = w[i - keyWords] ^ temp;
    }
    context->RoundCount = rounds;
    return 0;
}

int AesSetDecryptKey(const uint8_t* key, uint32_t keyLength, AES_CONTEXT* context) {
    if (AesSetEncryptKey(key, keyLength, context) != 0) {
        return -1;
    }
    // Round keys 1 to Nr-1 go through InvMixColumns; round keys 0 and Nr stay.
    const uint32_t rounds = context->RoundCount;
    for (uint32_t i = 4; i < 4 * rounds; ++i) {
        context->RoundKeys[i] = InverseMixColumn(context->RoundKeys[i]);
    }
    return 0;
}

int AesEncryptBlock(const uint8_t* input, uint8_t* output, const AES_CONTEXT* context) {
    if (!IsValidRoundCount(context->RoundCount)) {
        return -1;
    }
    const uint32_t* roundKey = context->RoundKeys;
    const uint32_t* lastRoundKey = roundKey + 4 * context->RoundCount;
    State state = LoadState(input, roundKey);
    for (roundKey += 4; roundKey != lastRoundKey; roundKey += 4) {
        state = EncryptRound(kEncrypt, state, roundKey);
    }
    StoreState(EncryptRound(kEncryptLast, state, lastRoundKey), output);
    return 0;
}

int AesDecryptBlock(const uint8_t* input, uint8_t* output, const AES_CONTEXT* context) {
    if (!IsValidRoundCount(context->RoundCount)) {
        return -1;
    }
    // The equivalent inverse cipher walks the schedule back from round key Nr.
    const uint32_t* roundKey = context->RoundKeys + 4 * context->RoundCount;
    const uint32_t* lastRoundKey = context->RoundKeys;
    State state = LoadState(input, roundKey);
    for (roundKey -= 4; roundKey != lastRoundKey; roundKey -= 4) {
        state = DecryptRound(kDecrypt, state, roundKey);
    }
    StoreState(DecryptRound(kDecryptLast, state, lastRoundKey), output);
    return 0;
}
