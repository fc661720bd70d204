/*
 * Checks the streaming SHA-512 functions against published digests. A context is set up with
 * Sha512Init, fed with any number of Sha512Update calls, then closed by Sha512Final into a 64-byte
 * digest. Each vector is fed whole and byte by byte, messages are split around the padding limits,
 * and a million-byte input crosses many blocks.
 */
#include "crypto/sha512.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/crypto/hex.h"

namespace {

struct Sha512Vector {
    const char* name;
    // A std::string, so the empty message is a real entry of length 0.
    std::string message;
    const char* digest;
};

// FIPS 180-2 appendix C examples, and the digest of the empty message.
const Sha512Vector kVectors[] = {
    {"OneBlock", "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"TwoBlocks",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
     "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
     "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {"Empty", "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
};

class Sha512VectorTest : public testing::TestWithParam<Sha512Vector> {};

TEST_P(Sha512VectorTest, WholeMessageGivesPublishedDigest) {
    const Sha512Vector& vector = GetParam();
    SHA512_CONTEXT context;
    Sha512Init(&context);
    // Sha512Update takes the data and its length first and the context last.
    Sha512Update(vector.message.data(), vector.message.size(), &context);
    uint8_t digest[64];
    Sha512Final(digest, &context);
    EXPECT_EQ(ToHex(digest, 64), vector.digest);
}

TEST_P(Sha512VectorTest, ByteByByteGivesPublishedDigest) {
    const Sha512Vector& vector = GetParam();
    SHA512_CONTEXT context;
    Sha512Init(&context);
    // Feeding one byte per call makes the context buffer a partial block between calls.
    for (char c : vector.message) {
        Sha512Update(&c, 1, &context);
    }
    uint8_t digest[64];
    Sha512Final(digest, &context);
    EXPECT_EQ(ToHex(digest, 64), vector.digest);
}

INSTANTIATE_TEST_SUITE_P(Fips180, Sha512VectorTest, testing::ValuesIn(kVectors),
                         [](const auto& info) { return std::string(info.param.name); });

// Messages whose padding falls just before, on and after the 112-byte mark
// (one or two final blocks) and pieces that straddle the block buffer: every
// split of the message must give the digest of the whole.
TEST(Sha512, SplitAnywhereGivesSameDigestAroundPaddingBoundaries) {
    // Padding adds 1 byte plus a 16-byte length: 111 + 17 = 128 still fits one final block, while
    // 112 + 17 = 129 needs two.
    for (size_t length : {111u, 112u, 113u, 127u, 128u, 129u, 239u, 240u, 300u}) {
        std::string message(length, '\0');
        for (size_t i = 0; i < length; ++i) {
            message[i] = static_cast<char>(i * 7 + 3);
        }
        uint8_t whole[64];
        SHA512_CONTEXT context;
        Sha512Init(&context);
        Sha512Update(message.data(), message.size(), &context);
        Sha512Final(whole, &context);

        // Split 0 feeds an empty first piece; later splits move in steps of 13 so they land at
        // many positions within a 128-byte block.
        for (size_t split = 0; split <= length; split += 13) {
            uint8_t pieces[64];
            Sha512Init(&context);
            Sha512Update(message.data(), split, &context);
            Sha512Update(message.data() + split, length - split, &context);
            Sha512Final(pieces, &context);
            ASSERT_EQ(ToHex(pieces, 64), ToHex(whole, 64)) << "length " << length << " split " << split;
        }
    }
}

// One million 'a' characters (FIPS 180-2 long-message example): many blocks.
TEST(Sha512, MillionAs) {
    // Feeding 1000 bytes 1000 times makes one million; 1000 = 7 × 128 + 104, so each call leaves a
    // partial block that the next call must complete.
    const std::string chunk(1000, 'a');
    SHA512_CONTEXT context;
    Sha512Init(&context);
    for (int i = 0; i < 1000; ++i) {
        Sha512Update(chunk.data(), chunk.size(), &context);
    }
    uint8_t digest[64];
    Sha512Final(digest, &context);
    EXPECT_EQ(ToHex(digest, 64),
              "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
              "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
}

}  // namespace
