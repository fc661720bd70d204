/*
 * Checks that SecureZero clears exactly the byte range it is given, and that the one-argument form
 * clears all of sizeof of an object.
 */
#include "crypto/secure_zero.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(SecureZero, ClearsExactlyTheGivenRange) {
    uint8_t buffer[64];
    std::memset(buffer, 0xEE, sizeof(buffer));
    SecureZero(buffer + 8, 40);
    for (size_t i = 0; i < sizeof(buffer); ++i) {
        // Bytes 8 to 47 must be zero and the 8 bytes before and 16 after must keep 0xEE, which
        // catches a range off by one at either end.
        EXPECT_EQ(buffer[i], (i >= 8 && i < 48) ? 0x00 : 0xEE) << "byte " << i;
    }
}

TEST(SecureZero, ObjectFormClearsTheWholeObject) {
    struct Secret {
        uint64_t words[5];
        uint8_t tail[3];
    } secret;
    std::memset(&secret, 0x77, sizeof(secret));
    // Every byte of sizeof(secret) is checked, so any padding after tail must be cleared too.
    SecureZero(secret);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&secret);
    for (size_t i = 0; i < sizeof(secret); ++i) {
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
}

}  // namespace
