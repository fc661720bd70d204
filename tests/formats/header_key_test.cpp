/*
 * Tests the header key. The default key is a fixed text followed by zero bytes. A setting text of
 * 1 to 32 bytes becomes a key holding those bytes, padded with zeros. An empty setting, or one of
 * 33 bytes or more, gives no key.
 */
#include "formats/header_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(HeaderKeyTest, DefaultIsTheDefaultTextFollowedByZeros) {
    const HeaderKey& key = DefaultHeaderKey();
    EXPECT_EQ(0, std::memcmp(key.Bytes, "Kp3#wVn8!qZr.7", 14));
    for (size_t i = 14; i < sizeof(key.Bytes); ++i) {
        EXPECT_EQ(key.Bytes[i], 0) << "byte " << i;
    }
}

TEST(HeaderKeyTest, SettingTextUpTo32BytesMakesAKey) {
    const std::string full(32, 'k');
    const auto key = HeaderKeyFromSetting(full);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(0, std::memcmp(key->Bytes, full.data(), 32));

    const auto shorter = HeaderKeyFromSetting("abc");
    ASSERT_TRUE(shorter.has_value());
    // Aggregate initialisation zeroes the other 29 bytes, so the comparison also checks the
    // padding.
    const uint8_t expected[32] = {'a', 'b', 'c'};
    EXPECT_EQ(0, std::memcmp(shorter->Bytes, expected, 32));
}

TEST(HeaderKeyTest, EmptyOrOverlongSettingGivesNoKey) {
    EXPECT_FALSE(HeaderKeyFromSetting("").has_value());
    EXPECT_FALSE(HeaderKeyFromSetting(std::string(33, 'k')).has_value());
}

}  // namespace
