/*
 * Tests how a typed password becomes a fixed-size key. Only U+0020 spaces are trimmed from both
 * ends. The remaining byte length must be from 1 to 31, and the key holds those bytes followed by
 * zeros. The last test passes keys from MakePasswordKey through BuildVolumeInfoBody and
 * CheckPassword, showing that trimming carries through to the stored digest.
 */
#include "formats/password_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/volume_info_record.h"

namespace {

// Only the space character is trimmed. Tabs and newlines stay, even when spaces lie outside them,
// as the last case shows.
TEST(TrimSpacesTest, RemovesOnlyLeadingAndTrailingSpaces) {
    const struct {
        std::string_view text;
        std::string_view trimmed;
    } cases[] = {
        {"", ""},
        {"    ", ""},
        {"abc", "abc"},
        {"  abc  ", "abc"},
        {" a b ", "a b"},
        {"\tabc\t", "\tabc\t"},  // tabs are not spaces
        {" \tabc\n ", "\tabc\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimSpaces(c.text), c.trimmed) << "'" << c.text << "'";
    }
}

// One row of the length table: the expected result and, for Ok, how many leading key bytes must
// equal the trimmed password.
struct KeyCase {
    const char* name;
    std::string typed;
    PasswordKeyResult result;
    size_t keyBytes;  // password bytes at the start of the key when Ok
};

TEST(PasswordKeyTest, LengthBoundsAfterTrimming) {
    // 31 bytes is the longest accepted length and 32 is refused, so an accepted key always keeps
    // at least one trailing zero byte.
    const std::string thirtyOne(31, 'x');
    const KeyCase cases[] = {
        {"one byte", "a", PasswordKeyResult::Ok, 1},
        {"31 bytes", thirtyOne, PasswordKeyResult::Ok, 31},
        {"31 bytes inside spaces", "   " + thirtyOne + "   ", PasswordKeyResult::Ok, 31},
        {"32 bytes", std::string(32, 'x'), PasswordKeyResult::TooLong, 0},
        {"63 bytes", std::string(63, 'x'), PasswordKeyResult::TooLong, 0},
        {"empty", "", PasswordKeyResult::Empty, 0},
        {"spaces only", "      ", PasswordKeyResult::Empty, 0},
    };
    for (const KeyCase& c : cases) {
        PASSWORD_KEY key;
        // Filling the key with 0xEE first lets the checks below prove two things: a refused
        // password writes nothing, and an accepted one zeroes every byte after the password.
        std::memset(&key, 0xEE, sizeof(key));
        EXPECT_EQ(MakePasswordKey(c.typed, &key), c.result) << c.name;
        if (c.result != PasswordKeyResult::Ok) {
            for (uint8_t byte : key.Bytes) {
                ASSERT_EQ(byte, 0xEE) << c.name << ": a refused password must leave the key alone";
            }
            continue;
        }
        // Compare against the trimmed text, since that is what the key holds: in the padded case,
        // 37 typed bytes give 31 key bytes.
        const std::string_view password = TrimSpaces(c.typed);
        ASSERT_EQ(password.size(), c.keyBytes) << c.name;
        EXPECT_EQ(0, std::memcmp(key.Bytes, password.data(), c.keyBytes)) << c.name;
        for (size_t i = c.keyBytes; i < sizeof(key.Bytes); ++i) {
            EXPECT_EQ(key.Bytes[i], 0) << c.name << " byte " << i;
        }
    }
}

// The limit counts bytes, not characters: 15 two-byte characters make 30 bytes and are accepted,
// and 16 make 32 and are refused.
TEST(PasswordKeyTest, MultiByteCharactersCountInBytes) {
    const std::string cyrillicA = "\xD0\xB0";  // U+0430, two bytes in UTF-8
    std::string fifteen;  // 30 bytes
    for (int i = 0; i < 15; ++i) {
        fifteen += cyrillicA;
    }
    const std::string sixteen = fifteen + cyrillicA;  // 32 bytes

    PASSWORD_KEY key{};
    EXPECT_EQ(MakePasswordKey(fifteen, &key), PasswordKeyResult::Ok);
    EXPECT_EQ(0, std::memcmp(key.Bytes, fifteen.data(), 30));
    EXPECT_EQ(MakePasswordKey(sixteen, &key), PasswordKeyResult::TooLong);
}

TEST(PasswordKeyTest, SurroundingSpacesGiveTheSameKeyAndDigest) {
    PASSWORD_KEY plain{};
    PASSWORD_KEY spaced{};
    ASSERT_EQ(MakePasswordKey("s3cret pass", &plain), PasswordKeyResult::Ok);
    ASSERT_EQ(MakePasswordKey("  s3cret pass  ", &spaced), PasswordKeyResult::Ok);
    EXPECT_EQ(0, std::memcmp(plain.Bytes, spaced.Bytes, sizeof(plain.Bytes)));

    VOLUME_INFO_BODY plainBody;
    VOLUME_INFO_BODY spacedBody;
    BuildVolumeInfoBody(plain, 1, 1, u"", 1, u"", &plainBody);
    BuildVolumeInfoBody(spaced, 1, 1, u"", 1, u"", &spacedBody);
    EXPECT_EQ(0, std::memcmp(plainBody.PasswordDigest, spacedBody.PasswordDigest,
                             sizeof(plainBody.PasswordDigest)));
    // The spaced key opens a body built from the plain key, because the two keys are identical
    // byte for byte.
    EXPECT_TRUE(CheckPassword(plainBody, spaced));
}

}  // namespace
