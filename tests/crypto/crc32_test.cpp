/*
 * Checks Crc32 against a known check value and against the empty input. It also checks a zero
 * buffer of the length the chunk map uses, and compares with a bitwise reference at every length
 * up to 64 and every start offset within 8 bytes.
 */
#include "crypto/crc32.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Crc32, CheckValueOfTheNineDigits) {
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
}

TEST(Crc32, NoBytesGiveZero) {
    // With no bytes, no data is read, so a null pointer and a real one give the same 0.
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
    EXPECT_EQ(Crc32("x", 0), 0u);
}

TEST(Crc32, EmptyChunkMapChecksum) {
    // 8188 zero bytes, each counted into the checksum the same way as any other data.
    const std::vector<uint8_t> zeros(8188, 0);
    EXPECT_EQ(Crc32(zeros.data(), zeros.size()), 0xAAC184F9u);
}

// The eight-byte path and the byte-at-a-time tail must agree wherever the
// boundary between them falls, and at any alignment of the data.
TEST(Crc32, SlicedPathAgreesWithBitwiseCrcAtEveryLengthAndOffset) {
    // The reference CRC-32: the reflected polynomial 0xEDB88320 applied one bit at a time,
    // starting from all ones and inverted at the end.
    auto bitwise = [](const uint8_t* data, size_t length) {
        uint32_t value = 0xFFFFFFFF;
        for (size_t i = 0; i < length; ++i) {
            value ^= data[i];
            for (int bit = 0; bit < 8; ++bit) {
                value = (value >> 1) ^ ((value & 1) ? 0xEDB88320u : 0u);
            }
        }
        return ~value;
    };
    // 72 bytes, so offset 7 plus length 64 still lies inside the buffer.
    std::vector<uint8_t> data(64 + 8);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    // Offsets 0 to 7 cover every alignment modulo 8, and lengths 0 to 64 put the end of the
    // eight-byte path at every point of the tail.
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t length = 0; length <= 64; ++length) {
            ASSERT_EQ(Crc32(data.data() + offset, length), bitwise(data.data() + offset, length))
                << "offset " << offset << " length " << length;
        }
    }
}

}  // namespace
