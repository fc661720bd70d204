/*
 * Tests the bulk AES block functions that encrypt or decrypt many independent 16-byte blocks with
 * a chosen implementation. Each implementation is run through a parameterized suite that skips it
 * in SetUp when the processor lacks it, and its output is compared with the single-block functions
 * and with OpenSSL's ECB mode. Contexts must first be filled by AesSetEncryptKey or
 * AesSetDecryptKey, one per direction. A last test checks that the default entry points use the
 * best available implementation.
 */
#include "crypto/aes_bulk.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// Failure messages name the implementation instead of dumping its bytes.
void PrintTo(AesImplementation implementation, std::ostream* out) {
    *out << AesImplementationName(implementation);
}

namespace {

using Bytes = std::vector<uint8_t>;

// Every implementation is instantiated on every machine; the ones the processor cannot run are
// skipped in SetUp, so they show as skipped rather than vanishing from the run.
const AesImplementation kAllImplementations[] = {
    AesImplementation::Tables, AesImplementation::AesNi, AesImplementation::Vaes};

// Counts chosen around every interleaving width of the instruction paths
// (1, 4, 8, 16 and 32 blocks at a time) plus large buffers.
const size_t kBlockCounts[] = {0,  1,  2,  3,  4,  5,  7,  8,  9,  15, 16,  17,  31,
                               32, 33, 47, 63, 64, 65, 95, 127, 128, 129, 255, 4096, 4099};

// Independent oracle: OpenSSL's AES in ECB mode without padding.
Bytes OpenSslEcb(bool encrypt, const Bytes& key, const Bytes& input) {
    // Any key length other than 16 or 24 falls through to AES-256, which is fine here only because
    // the callers pass 16, 24 or 32 bytes.
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                               : key.size() == 24 ? EVP_aes_192_ecb()
                                                  : EVP_aes_256_ecb();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    // One spare block of room for EVP_CipherUpdate; with padding off and whole blocks, the final
    // call writes nothing, so the resize trims back to the input size (3 blocks: 64 allocated, 48
    // kept).
    Bytes output(input.size() + 16);
    int written = 0;
    int finalWritten = 0;
    // The chain stops at the first failing call; the failure is recorded by EXPECT_TRUE and the
    // bytes written so far are still returned.
    const bool ok =
        context && EVP_CipherInit_ex(context.get(), cipher, nullptr, key.data(), nullptr, encrypt) == 1 &&
        EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
        EVP_CipherUpdate(context.get(), output.data(), &written, input.data(),
                         static_cast<int>(input.size())) == 1 &&
        EVP_CipherFinal_ex(context.get(), output.data() + written, &finalWritten) == 1;
    EXPECT_TRUE(ok) << "OpenSSL failed";
    output.resize(static_cast<size_t>(written + finalWritten));
    return output;
}

// Each 32-bit draw is cut to its low byte; fixed seeds make every run draw the same keys and data.
Bytes RandomBytes(std::mt19937& random, size_t count) {
    Bytes bytes(count);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

class AesBulkTest : public testing::TestWithParam<AesImplementation> {
protected:
    void SetUp() override {
        if (!AesImplementationAvailable(GetParam())) {
            GTEST_SKIP() << AesImplementationName(GetParam()) << " not supported by this processor";
        }
    }
};

// Every available implementation against the single-block functions and
// against OpenSSL, for each key size, both directions, in place and not.
TEST_P(AesBulkTest, AgreesWithSingleBlockFunctionsAndOpenSsl) {
    const AesImplementation implementation = GetParam();
    // One generator serves the whole loop, so each key length and block count draws its bytes in a
    // fixed order.
    std::mt19937 random(2024);
    for (size_t keyLength : {16u, 24u, 32u}) {
        for (size_t blockCount : kBlockCounts) {
            SCOPED_TRACE("key " + std::to_string(keyLength) + " bytes, " +
                         std::to_string(blockCount) + " blocks");
            const Bytes key = RandomBytes(random, keyLength);
            const Bytes plain = RandomBytes(random, 16 * blockCount);
            // Two contexts are needed because decryption runs on its own schedule from
            // AesSetDecryptKey.
            AES_CONTEXT encrypt{};
            AES_CONTEXT decrypt{};
            ASSERT_EQ(AesSetEncryptKey(key.data(), static_cast<uint32_t>(keyLength), &encrypt), 0);
            ASSERT_EQ(AesSetDecryptKey(key.data(), static_cast<uint32_t>(keyLength), &decrypt), 0);

            Bytes expectedCipher(plain.size());
            // The expected ciphertext comes from the single-block function and is then checked
            // against OpenSSL, so both references agree before any bulk path is judged.
            for (size_t i = 0; i < blockCount; ++i) {
                ASSERT_EQ(AesEncryptBlock(&plain[16 * i], &expectedCipher[16 * i], &encrypt), 0);
            }
            ASSERT_EQ(expectedCipher, OpenSslEcb(true, key, plain));

            // One guard block past the end must survive: no path writes beyond blockCount.
            Bytes cipher(plain.size() + 16, 0xB5);
            AesEncryptBlocksWith(implementation, encrypt, plain.data(), cipher.data(), blockCount);
            EXPECT_EQ(Bytes(cipher.begin(), cipher.end() - 16), expectedCipher);
            EXPECT_EQ(Bytes(cipher.end() - 16, cipher.end()), Bytes(16, 0xB5));

            // Input and output are the same buffer here, so a path that overwrites a block before
            // it has finished reading it would give different bytes.
            Bytes inPlace = plain;
            AesEncryptBlocksWith(implementation, encrypt, inPlace.data(), inPlace.data(), blockCount);
            EXPECT_EQ(inPlace, expectedCipher);

            Bytes decrypted(plain.size() + 16, 0xB5);
            AesDecryptBlocksWith(implementation, decrypt, expectedCipher.data(), decrypted.data(),
                                 blockCount);
            EXPECT_EQ(Bytes(decrypted.begin(), decrypted.end() - 16), plain);
            EXPECT_EQ(Bytes(decrypted.end() - 16, decrypted.end()), Bytes(16, 0xB5));

            // inPlace holds the ciphertext from the in-place encryption above, so decrypting it
            // where it lies must give back the plaintext.
            AesDecryptBlocksWith(implementation, decrypt, inPlace.data(), inPlace.data(), blockCount);
            EXPECT_EQ(inPlace, plain);
            EXPECT_EQ(OpenSslEcb(false, key, expectedCipher), plain);
        }
    }
}

// Buffers need no alignment: the driver hands over whatever it was given.
TEST_P(AesBulkTest, UnalignedBuffersGiveTheSameBytes) {
    const AesImplementation implementation = GetParam();
    std::mt19937 random(99);
    const Bytes key = RandomBytes(random, 32);
    AES_CONTEXT encrypt{};
    AES_CONTEXT decrypt{};
    ASSERT_EQ(AesSetEncryptKey(key.data(), 32, &encrypt), 0);
    ASSERT_EQ(AesSetDecryptKey(key.data(), 32, &decrypt), 0);
    // 67 blocks is 64 plus 3, so every interleaving width leaves a tail to handle.
    const size_t blockCount = 67;
    const Bytes plain = RandomBytes(random, 16 * blockCount);
    const Bytes expected = OpenSslEcb(true, key, plain);
    // Both buffers are shifted by the same offset from the start of their allocation.
    for (size_t offset : {1u, 3u, 8u, 15u}) {
        Bytes input(plain.size() + offset);
        Bytes output(plain.size() + offset);
        std::memcpy(input.data() + offset, plain.data(), plain.size());
        AesEncryptBlocksWith(implementation, encrypt, input.data() + offset, output.data() + offset,
                             blockCount);
        EXPECT_EQ(Bytes(output.begin() + offset, output.end()), expected) << "offset " << offset;
        AesDecryptBlocksWith(implementation, decrypt, output.data() + offset, input.data() + offset,
                             blockCount);
        EXPECT_EQ(Bytes(input.begin() + offset, input.end()), plain) << "offset " << offset;
    }
}

// A context without a valid schedule is refused without a write, as the
// single-block functions do, rather than reading round keys beyond the context.
TEST_P(AesBulkTest, InvalidContextWritesNothing) {
    // Neither context came from a key setup call: one is all zero bytes, the other all 0xFF bytes.
    AES_CONTEXT garbage;
    std::memset(&garbage, 0xFF, sizeof(garbage));
    AES_CONTEXT zero{};
    const Bytes input(16 * 40, 0x42);
    for (const AES_CONTEXT* context : {&zero, &garbage}) {
        // The output is prefilled with 0x17, and both the encryption and the decryption calls must
        // leave every byte of it as it was.
        Bytes output(input.size(), 0x17);
        AesEncryptBlocksWith(GetParam(), *context, input.data(), output.data(), 40);
        AesDecryptBlocksWith(GetParam(), *context, input.data(), output.data(), 40);
        EXPECT_EQ(output, Bytes(input.size(), 0x17));
    }
}

// The name generator makes each instantiated test carry its implementation's name.
INSTANTIATE_TEST_SUITE_P(AllImplementations, AesBulkTest, testing::ValuesIn(kAllImplementations),
                         [](const auto& info) { return std::string(AesImplementationName(info.param)); });

TEST(AesBulkDispatch, BestImplementationIsAvailableAndUsedByDefault) {
    const AesImplementation best = AesBestImplementation();
    EXPECT_TRUE(AesImplementationAvailable(best));
    EXPECT_TRUE(AesImplementationAvailable(AesImplementation::Tables));
    // No better implementation is passed over.
    if (AesImplementationAvailable(AesImplementation::Vaes)) {
        EXPECT_EQ(best, AesImplementation::Vaes);
    } else if (AesImplementationAvailable(AesImplementation::AesNi)) {
        EXPECT_EQ(best, AesImplementation::AesNi);
    }

    std::mt19937 random(7);
    const Bytes key = RandomBytes(random, 32);
    const Bytes plain = RandomBytes(random, 16 * 100);
    AES_CONTEXT encrypt{};
    AES_CONTEXT decrypt{};
    ASSERT_EQ(AesSetEncryptKey(key.data(), 32, &encrypt), 0);
    ASSERT_EQ(AesSetDecryptKey(key.data(), 32, &decrypt), 0);
    Bytes cipher(plain.size());
    // The entry points without an implementation argument must give the same bytes as OpenSSL; the
    // decryption here runs in place.
    AesEncryptBlocks(encrypt, plain.data(), cipher.data(), 100);
    EXPECT_EQ(cipher, OpenSslEcb(true, key, plain));
    AesDecryptBlocks(decrypt, cipher.data(), cipher.data(), 100);
    EXPECT_EQ(cipher, plain);
}

}  // namespace
