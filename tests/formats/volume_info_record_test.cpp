/*
 * Tests the volume information record writer and reader against each other and against the format
 * itself. The record at kRecordOffset holds a 4-byte magic in clear, then an AES-256 body
 * encrypted block by block under a header key, then a CRC32 over the 724 bytes before it. The
 * reader must refuse a missing magic or a bad checksum without touching the output body.
 * CheckPassword compares against the body's SHA-512 digest of the 32-byte key. Fixture headers are
 * exactly kRecordEnd bytes long, so any access past the record falls outside the buffer.
 */
#include "formats/volume_info_record.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/crc32.h"

namespace {

// The body follows the 4-byte magic.
constexpr size_t kBodyStart = kRecordOffset + 4;
// The checksum follows the body: 4 magic bytes plus a 720-byte body gives 724, the length the
// checksum covers.
constexpr size_t kChecksumStart = kRecordOffset + 724;
// Any header byte still equal to this fill was not written.
constexpr uint8_t kFillByte = 0xA5;

// A refused password fails the current test instead of aborting it, and a zero key is returned.
PASSWORD_KEY KeyOf(std::string_view password) {
    PASSWORD_KEY key{};
    EXPECT_EQ(MakePasswordKey(password, &key), PasswordKeyResult::Ok);
    return key;
}

// A header of exactly the bytes a record needs, so that the sanitizer catches any
// access beyond 0x5F47.
class VolumeInfoRecordTest : public ::testing::Test {
protected:
    std::vector<uint8_t> header = std::vector<uint8_t>(kRecordEnd, kFillByte);
    const PASSWORD_KEY key = KeyOf("correct horse");

    void WriteSample(std::vector<uint8_t>& target) {
        // Sample values are 0x1900000000 bytes (100 GiB), a chunk size of 26 and hint flag 1.
        WriteVolumeInfoRecord(target.data(), key, 0x1900000000ull, 26, u"/home/ann/Documents", 1,
                              u"the usual one");
    }

    // A body filled with a pattern, to see whether a read wrote into it.
    static VOLUME_INFO_BODY Sentinel() {
        VOLUME_INFO_BODY body;
        std::memset(&body, 0x5A, sizeof(body));
        return body;
    }
    static bool IsSentinel(const VOLUME_INFO_BODY& body) {
        const VOLUME_INFO_BODY sentinel = Sentinel();
        return std::memcmp(&body, &sentinel, sizeof(body)) == 0;
    }
};

TEST_F(VolumeInfoRecordTest, WrittenRecordReadsBackEveryField) {
    WriteSample(header);
    VOLUME_INFO_BODY body = Sentinel();
    ASSERT_EQ(ReadVolumeInfoRecord(header.data(), &body), kVolumeInfoValid);
    EXPECT_EQ(body.VolumeSize, 0x1900000000ull);
    EXPECT_EQ(body.ChunkSize, 26);
    EXPECT_EQ(body.HintFlag, 1);
    EXPECT_EQ(LoadTextField(body.Hint), u"the usual one");
    EXPECT_EQ(LoadTextField(body.Path), u"/home/ann/Documents");
    // The reserved bytes come back zero when the record is written from individual values.
    for (uint8_t byte : body.Reserved) {
        EXPECT_EQ(byte, 0);
    }
    EXPECT_TRUE(CheckPassword(body, key));
}

TEST_F(VolumeInfoRecordTest, WritesNoByteOutsideTheRecord) {
    std::vector<uint8_t> wide(kRecordEnd + 64, kFillByte);
    WriteSample(wide);
    for (size_t i = 0; i < wide.size(); ++i) {
        // Only bytes from kRecordOffset up to kRecordEnd may change; the 64 extra bytes after the
        // end would catch an overrun.
        if (i < kRecordOffset || i >= kRecordEnd) {
            ASSERT_EQ(wide[i], kFillByte) << "header byte " << i;
        }
    }
}

// Decrypts the body with an independent AES and checks every byte of it, so that
// a writer and reader that agree with each other but not with the format are caught.
TEST_F(VolumeInfoRecordTest, BodyIsEachBlockEncryptedAloneUnderTheHeaderKey) {
    WriteSample(header);

    uint8_t plain[kVolumeInfoBodySize];
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    ASSERT_NE(cipher, nullptr);
    const uint8_t* headerKey = DefaultHeaderKey().Bytes;
    // ECB with no IV and no padding decrypts each 16-byte block on its own, so any chaining in the
    // writer would make the plaintext differ from the expected bytes.
    ASSERT_EQ(1, EVP_DecryptInit_ex(cipher, EVP_aes_256_ecb(), nullptr, headerKey, nullptr));
    EVP_CIPHER_CTX_set_padding(cipher, 0);
    int produced = 0;
    ASSERT_EQ(1, EVP_DecryptUpdate(cipher, plain, &produced, header.data() + kBodyStart,
                                   static_cast<int>(kVolumeInfoBodySize)));
    EVP_CIPHER_CTX_free(cipher);
    ASSERT_EQ(produced, static_cast<int>(kVolumeInfoBodySize));

    // Expected layout: the size in bytes 0 to 7, the chunk size at 8 and the hint flag at 9. The
    // hint runs from 10 to 138 (64 units) and the path from 138 to 650 (256 units). The SHA-512 of
    // the key sits at 650, and every other byte is zero.
    std::vector<uint8_t> expected(kVolumeInfoBodySize, 0);
    const uint64_t volumeSize = 0x1900000000ull;
    std::memcpy(&expected[0], &volumeSize, 8);  // little-endian on this machine
    expected[8] = 26;
    expected[9] = 1;
    const std::u16string hint = u"the usual one";
    const std::u16string path = u"/home/ann/Documents";
    std::memcpy(&expected[10], hint.data(), hint.size() * 2);
    std::memcpy(&expected[138], path.data(), path.size() * 2);
    unsigned int digestLength = 0;
    ASSERT_EQ(1, EVP_Digest(key.Bytes, 32, &expected[650], &digestLength, EVP_sha512(), nullptr));
    ASSERT_EQ(digestLength, 64u);

    EXPECT_EQ(0, std::memcmp(plain, expected.data(), kVolumeInfoBodySize));
    // The magic is stored unencrypted ahead of the body.
    const uint8_t magic[4] = {0x52, 0xAC, 0xB8, 0xE3};
    EXPECT_EQ(0, std::memcmp(header.data() + kRecordOffset, magic, 4));
}

TEST_F(VolumeInfoRecordTest, AnySingleBitFlipAfterTheMagicIsChecksumWrong) {
    WriteSample(header);
    // Every bit from the body start to the record end, checksum included, is flipped and restored
    // in turn. Each flip must fail the checksum and leave the body untouched.
    for (size_t offset = kBodyStart; offset < kRecordEnd; ++offset) {
        for (int bit = 0; bit < 8; ++bit) {
            header[offset] ^= static_cast<uint8_t>(1u << bit);
            VOLUME_INFO_BODY body = Sentinel();
            ASSERT_EQ(ReadVolumeInfoRecord(header.data(), &body), kVolumeInfoChecksumWrong)
                << "offset " << offset << " bit " << bit;
            ASSERT_TRUE(IsSentinel(body)) << "offset " << offset << " bit " << bit;
            header[offset] ^= static_cast<uint8_t>(1u << bit);
        }
    }
}

TEST_F(VolumeInfoRecordTest, MissingMagicWinsEvenWhenTheChecksumMatches) {
    WriteSample(header);
    // A wrong magic with a checksum recomputed over it: only the magic test can refuse it.
    header[kRecordOffset] ^= 0x01;
    // The checksum is recomputed over the 724 bytes from the magic, so the checksum matches again.
    const uint32_t checksum = Crc32(header.data() + kRecordOffset, 724);
    std::memcpy(header.data() + kChecksumStart, &checksum, 4);

    VOLUME_INFO_BODY body = Sentinel();
    EXPECT_EQ(ReadVolumeInfoRecord(header.data(), &body), kVolumeInfoMagicMissing);
    EXPECT_TRUE(IsSentinel(body));

    // A header of pure fill has no magic, so it is refused the same way.
    std::vector<uint8_t> fill(kRecordEnd, kFillByte);
    EXPECT_EQ(ReadVolumeInfoRecord(fill.data(), &body), kVolumeInfoMagicMissing);
    EXPECT_TRUE(IsSentinel(body));
}

TEST_F(VolumeInfoRecordTest, SameInputsGiveTheSameBytesWhateverTheFill) {
    // Zero fill against 0xA5 fill: the writer must set every record byte, so no old content shows
    // through.
    std::vector<uint8_t> other(kRecordEnd, 0x00);
    WriteSample(header);
    WriteSample(other);
    EXPECT_EQ(0, std::memcmp(header.data() + kRecordOffset, other.data() + kRecordOffset,
                             kRecordSize));
}

TEST_F(VolumeInfoRecordTest, ReservedBytesChangeOnlyTheLastBlockAndTheChecksum) {
    VOLUME_INFO_BODY body;
    BuildVolumeInfoBody(key, 4096, 1, u"/srv/data", 1, u"", &body);
    std::vector<uint8_t> zeroReserved(kRecordEnd, kFillByte);
    WriteVolumeInfoRecord(zeroReserved.data(), body);
    std::memset(body.Reserved, 0x77, sizeof(body.Reserved));
    std::vector<uint8_t> otherReserved(kRecordEnd, kFillByte);
    WriteVolumeInfoRecord(otherReserved.data(), body);

    // The 720-byte body is 45 blocks, and the reserved bytes fall in the last one, 44 blocks after
    // the body start. Because blocks are encrypted alone, only that block and the checksum differ.
    const size_t lastBlock = kBodyStart + 44 * kAesBlockSize;
    EXPECT_EQ(0, std::memcmp(zeroReserved.data(), otherReserved.data(), lastBlock));
    EXPECT_NE(0, std::memcmp(zeroReserved.data() + lastBlock, otherReserved.data() + lastBlock,
                             kAesBlockSize));
    EXPECT_NE(0, std::memcmp(zeroReserved.data() + kChecksumStart,
                             otherReserved.data() + kChecksumStart, 4));
    // Readers ignore the reserved bytes: the record is as valid as before.
    VOLUME_INFO_BODY read;
    EXPECT_EQ(ReadVolumeInfoRecord(otherReserved.data(), &read), kVolumeInfoValid);
    EXPECT_TRUE(CheckPassword(read, key));
}

TEST_F(VolumeInfoRecordTest, TextFieldsAreCutToTheirSizeWithoutTerminator) {
    const struct {
        size_t pathLength;
        size_t hintLength;
    } cases[] = {{0, 0}, {255, 63}, {256, 64}, {257, 65}, {400, 100}};
    for (const auto& c : cases) {
        std::u16string path(c.pathLength, u'p');
        for (size_t i = 0; i < path.size(); ++i) {
            // Distinct units prove that the first 256 units are the ones kept.
            path[i] = static_cast<char16_t>(u'\u4E00' + i);  // every unit distinct
        }
        const std::u16string hint(c.hintLength, u'h');
        WriteVolumeInfoRecord(header.data(), key, 1, 1, path.c_str(), 1, hint.c_str());

        VOLUME_INFO_BODY body;
        ASSERT_EQ(ReadVolumeInfoRecord(header.data(), &body), kVolumeInfoValid);
        EXPECT_EQ(LoadTextField(body.Path), path.substr(0, kRecordPathChars)) << c.pathLength;
        EXPECT_EQ(LoadTextField(body.Hint), hint.substr(0, kHintChars)) << c.hintLength;
        // A full path leaves the digest that follows it intact.
        EXPECT_TRUE(CheckPassword(body, key)) << c.pathLength;
    }
}

TEST_F(VolumeInfoRecordTest, EmptyHintKeepsTheFlagAndZeros) {
    // Empty and null hints both leave the hint all zeros, while the flag stays as passed.
    for (const char16_t* hint : {u"", static_cast<const char16_t*>(nullptr)}) {
        WriteVolumeInfoRecord(header.data(), key, 1, 1, u"/x", 1, hint);
        VOLUME_INFO_BODY body;
        ASSERT_EQ(ReadVolumeInfoRecord(header.data(), &body), kVolumeInfoValid);
        EXPECT_EQ(body.HintFlag, 1);
        for (char16_t unit : body.Hint) {
            EXPECT_EQ(unit, u'\0');
        }
    }
}

TEST_F(VolumeInfoRecordTest, CheckPasswordRefusesEveryOtherKey) {
    WriteSample(header);
    VOLUME_INFO_BODY body;
    ASSERT_EQ(ReadVolumeInfoRecord(header.data(), &body), kVolumeInfoValid);
    EXPECT_TRUE(CheckPassword(body, key));
    EXPECT_FALSE(CheckPassword(body, KeyOf("correct horsE")));
    EXPECT_TRUE(CheckPassword(body, KeyOf(" correct horse ")));  // trimmed: the same key
    // Every key byte counts, the trailing zeros included.
    for (size_t i = 0; i < sizeof(key.Bytes); ++i) {
        PASSWORD_KEY changed = key;
        // Flipping one bit in any of the key's bytes, including the zero padding after the
        // password, must change the digest.
        changed.Bytes[i] ^= 0x01;
        EXPECT_FALSE(CheckPassword(body, changed)) << "byte " << i;
    }
}

TEST_F(VolumeInfoRecordTest, RecordUnderAnotherHeaderKeyPassesChecksButNotThePassword) {
    // A header key derived from a setting string; has_value shows that the setting produced a key.
    const auto custom = HeaderKeyFromSetting("site-wide key 2024");
    ASSERT_TRUE(custom.has_value());
    WriteVolumeInfoRecord(header.data(), key, 12345, 3, u"/data", 1, u"hint", *custom);

    VOLUME_INFO_BODY body;
    ASSERT_EQ(ReadVolumeInfoRecord(header.data(), &body, *custom), kVolumeInfoValid);
    EXPECT_EQ(body.VolumeSize, 12345u);
    EXPECT_TRUE(CheckPassword(body, key));

    // Under the default key the same bytes still pass, since the magic is in clear and the
    // checksum covers the stored bytes. But they decrypt to different values, so the size and the
    // digest no longer match.
    ASSERT_EQ(ReadVolumeInfoRecord(header.data(), &body), kVolumeInfoValid);
    EXPECT_NE(body.VolumeSize, 12345u);
    EXPECT_FALSE(CheckPassword(body, key));
}

}  // namespace
