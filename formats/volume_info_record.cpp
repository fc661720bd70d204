/*
 * Writes and reads the volume information record inside a header buffer: a magic, a body encrypted
 * with the header key, and a CRC32 over both. Writing stores the magic, encrypts the body block by
 * block, then checksums the result; reading checks the magic and checksum before it decrypts.
 * CheckPassword hashes a candidate key with SHA-512 and compares it with the digest kept in the
 * decrypted body.
 */
#include "formats/volume_info_record.h"

#include <cstring>

#include "crypto/aes.h"
#include "crypto/aes_bulk.h"
#include "crypto/crc32.h"
#include "crypto/secure_zero.h"
#include "crypto/sha512.h"

namespace {

// These offsets count from the start of the header buffer, not the record.
constexpr size_t kMagicOffset = kRecordOffset + offsetof(VOLUME_INFO_RECORD, Magic);
constexpr size_t kBodyOffset = kRecordOffset + offsetof(VOLUME_INFO_RECORD, Body);
constexpr size_t kChecksumOffset = kRecordOffset + offsetof(VOLUME_INFO_RECORD, Checksum);
// The checksum covers every record byte before the checksum itself: magic and encrypted body.
constexpr size_t kChecksummedBytes = offsetof(VOLUME_INFO_RECORD, Checksum);

// The header buffer has no alignment guarantee, so integers go through memcpy.
uint32_t LoadU32(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

void StoreU32(uint8_t* bytes, uint32_t value) { std::memcpy(bytes, &value, sizeof(value)); }

// All 32 key bytes, zero padding included, go into the digest, and the hash state is wiped
// afterwards.
void PasswordDigest(const PASSWORD_KEY& key, uint8_t digest[kPasswordDigestSize]) {
    SHA512_CONTEXT context;
    Sha512Init(&context);
    Sha512Update(key.Bytes, sizeof(key.Bytes), &context);
    Sha512Final(digest, &context);
    SecureZero(context);
}

}  // namespace

void BuildVolumeInfoBody(const PASSWORD_KEY& key, uint64_t volumeSize, uint8_t chunkSize,
                         const char16_t* path, uint8_t hintFlag, const char16_t* hint,
                         VOLUME_INFO_BODY* body) {
    std::memset(body, 0, sizeof(*body));
    body->VolumeSize = volumeSize;
    body->ChunkSize = chunkSize;
    body->HintFlag = hintFlag;
    StoreTextField(body->Hint, hint);
    StoreTextField(body->Path, path);
    PasswordDigest(key, body->PasswordDigest);
}

void WriteVolumeInfoRecord(uint8_t* header, const VOLUME_INFO_BODY& body,
                           const HeaderKey& headerKey, uint32_t magic) {
    StoreU32(header + kMagicOffset, magic);

    AES_CONTEXT context{};
    AesSetEncryptKey(headerKey.Bytes, sizeof(headerKey.Bytes), &context);
    // Each block on its own, no chaining: the same body always gives the same bytes.
    AesEncryptBlocks(context, reinterpret_cast<const uint8_t*>(&body), header + kBodyOffset,
                     kVolumeInfoBodyBlocks);
    SecureZero(context);

    // The checksum covers the ciphertext, so it must follow encryption, and a reader can reject a
    // damaged record without the key.
    StoreU32(header + kChecksumOffset, Crc32(header + kRecordOffset, kChecksummedBytes));
}

void WriteVolumeInfoRecord(uint8_t* header, const PASSWORD_KEY& key, uint64_t volumeSize,
                           uint8_t chunkSize, const char16_t* path, uint8_t hintFlag,
                           const char16_t* hint, const HeaderKey& headerKey) {
    VOLUME_INFO_BODY body;
    BuildVolumeInfoBody(key, volumeSize, chunkSize, path, hintFlag, hint, &body);
    WriteVolumeInfoRecord(header, body, headerKey);
    // The body holds the password digest, so it is wiped before returning.
    SecureZero(body);
}

int ReadVolumeInfoRecord(const uint8_t* header, VOLUME_INFO_BODY* body,
                         const HeaderKey& headerKey) {
    // Only the compatible magic is accepted here; a strong record is reported as a missing magic.
    if (LoadU32(header + kMagicOffset) != kVolumeInfoMagic) {
        return kVolumeInfoMagicMissing;
    }
    bool strong = false;
    // The strong flag is discarded, since the magic has already been checked as compatible.
    return ReadAnyVolumeInfoRecord(header, body, &strong, headerKey);
}

int ReadAnyVolumeInfoRecord(const uint8_t* header, VOLUME_INFO_BODY* body, bool* strong,
                            const HeaderKey& headerKey) {
    const uint32_t magic = LoadU32(header + kMagicOffset);
    if (magic != kVolumeInfoMagic && magic != kStrongVolumeInfoMagic) {
        return kVolumeInfoMagicMissing;
    }
    // A failed checksum returns before decryption, leaving *body untouched.
    if (Crc32(header + kRecordOffset, kChecksummedBytes) != LoadU32(header + kChecksumOffset)) {
        return kVolumeInfoChecksumWrong;
    }

    AES_CONTEXT context{};
    AesSetDecryptKey(headerKey.Bytes, sizeof(headerKey.Bytes), &context);
    VOLUME_INFO_BODY plain;
    AesDecryptBlocks(context, header + kBodyOffset, reinterpret_cast<uint8_t*>(&plain),
                     kVolumeInfoBodyBlocks);
    *body = plain;
    *strong = magic == kStrongVolumeInfoMagic;
    SecureZero(plain);
    SecureZero(context);
    return kVolumeInfoValid;
}

bool CheckPassword(const VOLUME_INFO_BODY& body, const PASSWORD_KEY& key) {
    uint8_t digest[kPasswordDigestSize];
    // The candidate key is hashed the same way as when the record was written, so a match means
    // the same 32 key bytes.
    PasswordDigest(key, digest);
    // Every byte is compared, so the time taken says nothing about where they differ.
    uint8_t difference = 0;
    for (size_t i = 0; i < kPasswordDigestSize; ++i) {
        difference |= static_cast<uint8_t>(digest[i] ^ body.PasswordDigest[i]);
    }
    SecureZero(digest, sizeof(digest));
    return difference == 0;
}
