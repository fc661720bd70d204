/*
 * Checks AES-256-GCM sealing and opening against fixed test vectors and checks that opening
 * refuses tampered input. AesGcmSeal writes ciphertext of the same length as the plaintext plus a
 * kGcmTagSize tag. AesGcmOpen checks the tag over the associated data and ciphertext and returns
 * false on a mismatch. The tamper test requires that such a refusal also leaves the output buffer
 * untouched.
 */
#include "crypto/aes_gcm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/crypto/hex.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The AES-256 test cases 13 to 16 of the GCM mode's original paper, as published with
// NIST SP 800-38D.
struct GcmVector {
    // Every field except name is hex text, turned into bytes with FromHex; vector 13 has no
    // plaintext and no associated data, so only its tag is checked.
    const char* name;
    const char* key;
    const char* nonce;
    const char* associated;
    const char* plain;
    const char* sealed;
    const char* tag;
};

// Vectors 15 and 16 share this key; vector 16 uses the first 60 of these 64 plaintext bytes and
// adds associated data.
const char kKey15[] = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
const char kPlain15[] =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
    "b16aedf5aa0de657ba637b391aafd255";
const char kSealed15[] =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
    "c5f61e6393ba7a0abcc9f662898015ad";

const GcmVector kVectors[] = {
    {"13", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"15", kKey15, "cafebabefacedbaddecaf888", "", kPlain15, kSealed15, "b094dac5d93471bdec1a502270e3cc6c"},
    {"16", kKey15, "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
     "b16aedf5aa0de657ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
     "c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(AesGcmTest, StandardVectorsSealAndOpen) {
    for (const GcmVector& vector : kVectors) {
        SCOPED_TRACE(vector.name);
        const Bytes key = FromHex(vector.key), nonce = FromHex(vector.nonce), associated = FromHex(vector.associated);
        const Bytes plain = FromHex(vector.plain);
        // GCM output is exactly as long as its input, so sealed is sized to the plaintext, and
        // that size is zero for vector 13.
        Bytes sealed(plain.size());
        uint8_t tag[kGcmTagSize];
        AesGcmSeal(key.data(), nonce.data(), associated.data(), associated.size(), plain.data(), plain.size(),
                   sealed.data(), tag);
        // Results are compared as hex text so that a mismatch prints readably against the table.
        EXPECT_EQ(ToHex(sealed.data(), sealed.size()), vector.sealed);
        EXPECT_EQ(ToHex(tag, sizeof(tag)), vector.tag);

        Bytes opened(plain.size());
        EXPECT_TRUE(AesGcmOpen(key.data(), nonce.data(), associated.data(), associated.size(), sealed.data(),
                               sealed.size(), tag, opened.data()));
        EXPECT_EQ(opened, plain);
    }
}

// Any one flipped bit of the associated data, the ciphertext or the tag is refused,
// and nothing is decrypted.
TEST(AesGcmTest, FlippedBitIsRefusedAndNothingDecrypted) {
    // Vector 16 is the only one whose associated data, ciphertext and tag are all non-empty, so
    // each of the three parts can be flipped.
    const GcmVector& vector = kVectors[3];
    const Bytes key = FromHex(vector.key), nonce = FromHex(vector.nonce);
    const Bytes associated = FromHex(vector.associated), sealed = FromHex(vector.sealed), tag = FromHex(vector.tag);
    struct Part {
        const char* name;
        const Bytes& bytes;
    };
    for (const Part& part : {Part{"associated", associated}, Part{"sealed", sealed}, Part{"tag", tag}}) {
        // Stepping by 13, which is odd, moves the flipped bit through different bit positions
        // within the bytes; for the 128-bit tag this flips bits 0, 13, ..., 117, ten in all.
        for (size_t bit = 0; bit < part.bytes.size() * 8; bit += 13) {
            SCOPED_TRACE(std::string(part.name) + " bit " + std::to_string(bit));
            Bytes a = associated, s = sealed, t = tag;
            // The part is matched to its copy by address, so only one of the three inputs is
            // altered per case.
            Bytes& target = &part.bytes == &associated ? a : &part.bytes == &sealed ? s : t;
            target[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
            // The output is prefilled with 0xEE so that any plaintext written before the tag check
            // fails would show.
            Bytes opened(s.size(), 0xEE);
            EXPECT_FALSE(AesGcmOpen(key.data(), nonce.data(), a.data(), a.size(), s.data(), s.size(), t.data(),
                                    opened.data()));
            EXPECT_EQ(opened, Bytes(s.size(), 0xEE));
        }
    }
}

}  // namespace
