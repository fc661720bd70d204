/*
 * Checks the AES block functions against published vectors and against their own rules. A key is
 * first expanded into an AES_CONTEXT by AesSetEncryptKey or AesSetDecryptKey; AesEncryptBlock or
 * AesDecryptBlock then transform one 16-byte block with that context. Every call returns 0 on
 * success or -1 on refusal. The tests pass key lengths in bytes and in bits, and read the
 * context's raw bytes to pin its layout. They also check that refused keys and contexts with an
 * impossible RoundCount leave every byte untouched.
 */
#include "crypto/aes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/crypto/hex.h"

namespace {

// The one plaintext block shared by every entry of kVectors, in the hex form FromHex reads.
constexpr const char* kPlaintext = "00112233445566778899aabbccddeeff";

struct AesVector {
    const char* name;
    uint32_t keyLength;  // as the caller passes it: in bytes or in bits
    const char* key;
    const char* ciphertext;
    // The RoundCount the key setters must store: 10, 12 or 14 for 16-, 24- and 32-byte keys, in
    // either unit of keyLength.
    uint32_t roundCount;
};

// FIPS-197 appendix C, each key length given once in bytes and once in bits.
const AesVector kVectors[] = {
    {"Aes128Bytes", 16, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
    {"Aes128Bits", 128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
    {"Aes192Bytes", 24, "000102030405060708090a0b0c0d0e0f1011121314151617",
     "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
    {"Aes192Bits", 192, "000102030405060708090a0b0c0d0e0f1011121314151617",
     "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
    {"Aes256Bytes", 32, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089", 14},
    {"Aes256Bits", 256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089", 14},
};

// Each TEST_P below runs once per entry of kVectors, so each key size is tried with its length
// given both ways.
class AesVectorTest : public testing::TestWithParam<AesVector> {};

TEST_P(AesVectorTest, EncryptsToPublishedCiphertext) {
    const AesVector& vector = GetParam();
    AES_CONTEXT context{};
    // FromHex returns a temporary vector that lives until the end of this statement, long enough
    // for the setter to read it.
    ASSERT_EQ(AesSetEncryptKey(FromHex(vector.key).data(), vector.keyLength, &context), 0);
    EXPECT_EQ(context.RoundCount, vector.roundCount);
    uint8_t output[16];
    ASSERT_EQ(AesEncryptBlock(FromHex(kPlaintext).data(), output, &context), 0);
    EXPECT_EQ(ToHex(output, 16), vector.ciphertext);
}

TEST_P(AesVectorTest, DecryptsBackToPlaintext) {
    const AesVector& vector = GetParam();
    AES_CONTEXT context{};
    // The decrypt schedule is set on its own, with no encrypt context, so the decrypt setter must
    // build it from the key alone.
    ASSERT_EQ(AesSetDecryptKey(FromHex(vector.key).data(), vector.keyLength, &context), 0);
    EXPECT_EQ(context.RoundCount, vector.roundCount);
    uint8_t output[16];
    ASSERT_EQ(AesDecryptBlock(FromHex(vector.ciphertext).data(), output, &context), 0);
    EXPECT_EQ(ToHex(output, 16), kPlaintext);
}

// The lambda names each instance after its vector, for example
// Fips197/AesVectorTest.DecryptsBackToPlaintext/Aes192Bits.
INSTANTIATE_TEST_SUITE_P(Fips197, AesVectorTest, testing::ValuesIn(kVectors),
                         [](const auto& info) { return std::string(info.param.name); });

// The last word of the key expansion in FIPS-197 appendix A, one per key size:
// a fault in RotWord, SubWord, the round constants or the extra SubWord of
// 256-bit keys shows here directly.
TEST(AesKeySchedule, LastExpandedWordMatchesFips197AppendixA) {
    // lastWord is 4 × (rounds + 1) − 1: with 10, 12 and 14 rounds that gives 43, 51 and 59.
    struct Expansion {
        const char* key;
        size_t lastWord;
        const char* lastWordBytes;
    };
    const Expansion expansions[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", 43, "b6630ca6"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 51, "01002202"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 59, "706c631e"},
    };
    for (const Expansion& expansion : expansions) {
        const std::vector<uint8_t> key = FromHex(expansion.key);
        AES_CONTEXT context{};
        // The length is given in bytes here (16, 24 or 32), taken from the decoded key.
        ASSERT_EQ(AesSetEncryptKey(key.data(), static_cast<uint32_t>(key.size()), &context), 0);
        // The word's four bytes are read in memory order, the order the expected hex is written
        // in.
        const auto* word = reinterpret_cast<const uint8_t*>(&context.RoundKeys[expansion.lastWord]);
        EXPECT_EQ(ToHex(word, 4), expansion.lastWordBytes) << expansion.key;
    }
}

// Expands the 256-bit key of kVectors[4] into both kinds of context in SetUp, so each test can
// compare the two schedules and the key.
class AesContextLayout : public testing::Test {
protected:
    // In-class initializers run before SetUp, so key_ already holds its 32 bytes when SetUp uses
    // it.
    const std::vector<uint8_t> key_ = FromHex(kVectors[4].key);
    AES_CONTEXT encrypt_{};
    AES_CONTEXT decrypt_{};

    void SetUp() override {
        ASSERT_EQ(AesSetEncryptKey(key_.data(), 32, &encrypt_), 0);
        ASSERT_EQ(AesSetDecryptKey(key_.data(), 32, &decrypt_), 0);
    }
};

TEST_F(AesContextLayout, EncryptContextStartsWithTheKey) {
    // The comparison starts at the context's first byte, so it requires the 8 key words to open
    // the round key array unchanged.
    EXPECT_EQ(std::memcmp(&encrypt_, key_.data(), 32), 0);
    EXPECT_EQ(encrypt_.RoundCount, 14u);
}

TEST_F(AesContextLayout, DecryptContextKeepsFirstAndLastRoundKeys) {
    EXPECT_EQ(std::memcmp(&decrypt_, key_.data(), 16), 0);
    // Words 56 to 59 are the last four words of the 60-word schedule of a 14-round key.
    EXPECT_EQ(std::memcmp(&decrypt_.RoundKeys[56], &encrypt_.RoundKeys[56], 16), 0);
    EXPECT_EQ(decrypt_.RoundCount, 14u);
    // The middle round keys are transformed, not copied.
    EXPECT_NE(std::memcmp(&decrypt_.RoundKeys[4], &encrypt_.RoundKeys[4], 16), 0);
}

// A shorter key leaves the words beyond its schedule exactly as they were.
TEST(AesKeySchedule, WordsBeyondTheScheduleAreLeftAsTheyWere) {
    const std::vector<uint8_t> key = FromHex(kVectors[0].key);
    // The context is left uninitialised and then filled with 0x5A, so any byte the setter writes
    // shows as a change.
    AES_CONTEXT context;
    std::memset(&context, 0x5A, sizeof(context));
    ASSERT_EQ(AesSetDecryptKey(key.data(), 16, &context), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&context);
    // Bytes 0 to 175 hold the 44 words of a 128-bit schedule; the bytes from 176 up to 240, the
    // end of the 60-word area a 256-bit key uses, must keep the fill.
    for (size_t i = 44 * 4; i < 240; ++i) {
        ASSERT_EQ(bytes[i], 0x5A) << "byte " << i;
    }
}

TEST(AesKeySchedule, BadKeyLengthFailsAndLeavesContextUntouched) {
    const std::vector<uint8_t> key(64, 0x11);
    // None of these is 16, 24, 32, 128, 192 or 256; 15, 33 and 257 lie one off an accepted length,
    // and 0 and 512 are extremes.
    for (uint32_t length : {20u, 0u, 512u, 15u, 33u, 257u}) {
        for (auto setKey : {AesSetEncryptKey, AesSetDecryptKey}) {
            AES_CONTEXT context;
            // context and expected get the same fill, so memcmp checks that the setter wrote no
            // byte at all, padding included.
            std::memset(&context, 0xA7, sizeof(context));
            EXPECT_EQ(setKey(key.data(), length, &context), -1) << "length " << length;
            AES_CONTEXT expected;
            std::memset(&expected, 0xA7, sizeof(expected));
            EXPECT_EQ(std::memcmp(&context, &expected, sizeof(context)), 0) << "length " << length;
        }
    }
}

TEST(AesBlock, InvalidRoundCountFailsAndWritesNothing) {
    const uint8_t input[16] = {1, 2, 3};
    AES_CONTEXT zero{};
    AES_CONTEXT garbage;
    std::memset(&garbage, 0xFF, sizeof(garbage));  // RoundCount far beyond the schedule
    // The zero context has RoundCount 0 and the 0xFF context a huge one; both must be refused.
    for (const AES_CONTEXT* context : {&zero, &garbage}) {
        for (auto block : {AesEncryptBlock, AesDecryptBlock}) {
            uint8_t output[16];
            std::memset(output, 0xC3, sizeof(output));
            // The 0xC3 fill in output shows that nothing was written before the refusal.
            EXPECT_EQ(block(input, output, context), -1);
            for (uint8_t byte : output) {
                ASSERT_EQ(byte, 0xC3);
            }
        }
    }
}

// Many keys and blocks: decryption undoes encryption for every key size, and
// working in place (input == output) gives the same bytes as a separate output.
TEST(AesBlock, DecryptUndoesEncryptAlsoInPlace) {
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so every run uses the same keys; each
    // call returns bits 16 to 23 of the state, which vary more than the low bits of such a
    // generator.
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return static_cast<uint8_t>(seed >> 16);
    };
    for (uint32_t keyLength : {16u, 24u, 32u}) {
        for (int trial = 0; trial < 50; ++trial) {
            uint8_t key[32];
            uint8_t plain[16];
            // All 32 key bytes are filled, but a keyLength of 16 or 24 reads only the first ones.
            for (auto& b : key) b = next();
            for (auto& b : plain) b = next();
            AES_CONTEXT encrypt{};
            AES_CONTEXT decrypt{};
            ASSERT_EQ(AesSetEncryptKey(key, keyLength, &encrypt), 0);
            ASSERT_EQ(AesSetDecryptKey(key, keyLength, &decrypt), 0);

            uint8_t cipher[16];
            ASSERT_EQ(AesEncryptBlock(plain, cipher, &encrypt), 0);
            uint8_t inPlace[16];
            std::memcpy(inPlace, plain, 16);
            // The same pointer is passed as input and output, so the block function must finish
            // reading a byte before it overwrites it.
            ASSERT_EQ(AesEncryptBlock(inPlace, inPlace, &encrypt), 0);
            EXPECT_EQ(std::memcmp(inPlace, cipher, 16), 0);

            ASSERT_EQ(AesDecryptBlock(inPlace, inPlace, &decrypt), 0);
            EXPECT_EQ(std::memcmp(inPlace, plain, 16), 0);
        }
    }
}

}  // namespace
