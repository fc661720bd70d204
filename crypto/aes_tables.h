// The AES lookup tables, computed at compile time from the field arithmetic of
// GF(2^8) (polynomial x^8 + x^4 + x^3 + x + 1). Internal to crypto/.
//
// Words hold one state column with row 0 in the low byte (the byte order in
// which key and data bytes are loaded), so rotating a table entry left by 8 bits
// moves each product one row down.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace aes_tables {

using ByteTable = std::array<uint8_t, 256>;
using WordTable = std::array<uint32_t, 256>;

constexpr uint8_t Multiply(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b != 0) {
        if (b & 1) {
            product ^= a;
        }
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
        b >>= 1;
    }
    return product;
}

// The multiplicative inverse is a^254; 0 maps to 0.
constexpr uint8_t Inverse(uint8_t a) {
    uint8_t result = 1;
    uint8_t power = a;
    for (unsigned exponent = 254; exponent != 0; exponent >>= 1) {
        if (exponent & 1) {
            result = Multiply(result, power);
        }
        power = Multiply(power, power);
    }
    return a == 0 ? 0 : result;
}

constexpr ByteTable MakeSBox() {
    ByteTable box{};
    for (unsigned x = 0; x < 256; ++x) {
        const uint8_t b = Inverse(static_cast<uint8_t>(x));
        // The affine transform: b ^ rotl(b,1) ^ rotl(b,2) ^ rotl(b,3) ^ rotl(b,4) ^ 0x63.
        box[x] = static_cast<uint8_t>(b ^ std::rotl(b, 1) ^ std::rotl(b, 2) ^ std::rotl(b, 3) ^
                                      std::rotl(b, 4) ^ 0x63);
    }
    return box;
}

inline constexpr ByteTable kSBox = MakeSBox();

constexpr ByteTable MakeInverseSBox() {
    ByteTable box{};
    for (unsigned x = 0; x < 256; ++x) {
        box[kSBox[x]] = static_cast<uint8_t>(x);
    }
    return box;
}

inline constexpr ByteTable kInverseSBox = MakeInverseSBox();

constexpr uint32_t Column(uint8_t row0, uint8_t row1, uint8_t row2, uint8_t row3) {
    return uint32_t{row0} | uint32_t{row1} << 8 | uint32_t{row2} << 16 | uint32_t{row3} << 24;
}

// Four tables of one kind: table r is table 0 rotated left by 8*r bits, i.e. the
// contribution of an input byte sitting in row r.
using WordTables = std::array<WordTable, 4>;

template <typename Entry>
constexpr WordTables MakeRotatedTables(Entry entry) {
    WordTables tables{};
    for (unsigned x = 0; x < 256; ++x) {
        const uint32_t word = entry(static_cast<uint8_t>(x));
        for (int row = 0; row < 4; ++row) {
            tables[row][x] = std::rotl(word, 8 * row);
        }
    }
    return tables;
}

// SubBytes followed by MixColumns (columns 2 1 1 3 of the matrix).
inline constexpr WordTables kEncrypt = MakeRotatedTables([](uint8_t x) {
    const uint8_t s = kSBox[x];
    return Column(Multiply(s, 2), s, s, Multiply(s, 3));
});

// InvSubBytes followed by InvMixColumns (columns 14 9 13 11).
inline constexpr WordTables kDecrypt = MakeRotatedTables([](uint8_t x) {
    const uint8_t s = kInverseSBox[x];
    return Column(Multiply(s, 14), Multiply(s, 9), Multiply(s, 13), Multiply(s, 11));
});

// The final rounds: the S-box (or its inverse) alone, placed in row r.
inline constexpr WordTables kEncryptLast =
    MakeRotatedTables([](uint8_t x) { return Column(kSBox[x], 0, 0, 0); });
inline constexpr WordTables kDecryptLast =
    MakeRotatedTables([](uint8_t x) { return Column(kInverseSBox[x], 0, 0, 0); });

// InvMixColumns alone, for turning encryption round keys into decryption ones.
inline constexpr WordTables kInverseMixColumns = MakeRotatedTables([](uint8_t x) {
    return Column(Multiply(x, 14), Multiply(x, 9), Multiply(x, 13), Multiply(x, 11));
});

// Spot checks against values printed in FIPS-197 (S-box in figure 7, inverse in figure 14).
static_assert(kSBox[0x00] == 0x63 && kSBox[0x53] == 0xED && kSBox[0xFF] == 0x16);
static_assert(kInverseSBox[0x63] == 0x00 && kInverseSBox[0x00] == 0x52);
static_assert(kEncrypt[0][0x00] == 0xA56363C6u);

}  // namespace aes_tables
