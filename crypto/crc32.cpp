#include "crypto/crc32.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;  // IEEE 802.3, reflected

// Slicing by eight: table 0 is the classic byte-at-a-time table; table k gives
// the effect of a byte followed by k zero bytes, so eight bytes are folded into
// the running value with eight independent look-ups.
using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr SliceTables MakeTables() {
    SliceTables tables{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t value = byte;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value >> 1) ^ ((value & 1) ? kPolynomial : 0);
        }
        tables[0][byte] = value;
    }
    for (int slice = 1; slice < 8; ++slice) {
        for (uint32_t byte = 0; byte < 256; ++byte) {
            const uint32_t previous = tables[slice - 1][byte];
            tables[slice][byte] = (previous >> 8) ^ tables[0][previous & 0xFF];
        }
    }
    return tables;
}

constexpr SliceTables kTables = MakeTables();

static_assert(kTables[0][1] == 0x77073096);  // the well-known second entry

}  // namespace

uint32_t Crc32(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t value = 0xFFFFFFFF;

    for (; length >= 8; bytes += 8, length -= 8) {
        // Bytes are combined explicitly, so the result does not depend on the
        // host's byte order or on alignment.
        const uint32_t low = value ^ (uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                                      uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24);
        value = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^
                kTables[5][(low >> 16) & 0xFF] ^ kTables[4][low >> 24] ^ kTables[3][bytes[4]] ^
                kTables[2][bytes[5]] ^ kTables[1][bytes[6]] ^ kTables[0][bytes[7]];
    }
    for (; length != 0; ++bytes, --length) {
        value = (value >> 8) ^ kTables[0][(value ^ *bytes) & 0xFF];
    }
    return ~value;
}
