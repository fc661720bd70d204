// The volume information record: the 728 bytes at header offset 0x5C70 of every
// container and encrypted device that say what the volume is and hold the digest
// by which a password is admitted. See docs/container-format.md.
//
//   record offset  header offset  size  field
//   0              0x5C70           4   magic 0xE3B8AC52
//   4              0x5C74         720   body, 45 AES-256 blocks under the header key,
//                                       each encrypted on its own
//   724            0x5F44           4   CRC-32 of record bytes 0..723
//
// The structs need no packing: every field already sits at its natural alignment,
// which the offset asserts below prove, so there is no padding anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "formats/header_key.h"
#include "formats/layout.h"
#include "formats/password_key.h"
#include "formats/text_field.h"

inline constexpr uint32_t kVolumeInfoMagic = 0xE3B8AC52;
// The record of a strong volume (formats/key_slots.h): the same fields under the same
// header key, its password digest all zeros, this magic (the bytes "SXV2"), so that a
// reader of the other kind takes it for no record at all.
inline constexpr uint32_t kStrongVolumeInfoMagic = 0x32565853;
inline constexpr size_t kHintChars = 64;        // UTF-16 code units, no terminator needed
inline constexpr size_t kRecordPathChars = 256; // UTF-16 code units, no terminator needed
inline constexpr size_t kPasswordDigestSize = 64;
inline constexpr size_t kVolumeInfoBodySize = 720;
inline constexpr size_t kVolumeInfoBodyBlocks = kVolumeInfoBodySize / kAesBlockSize;

struct VOLUME_INFO_BODY {
    uint64_t VolumeSize;     // container: the volume's size; device: the whole device's length
    uint8_t ChunkSize;       // MiB per container chunk; 0 for a device
    uint8_t HintFlag;        // the hint is shown only when this is non-zero and it is not empty
    char16_t Hint[kHintChars];
    char16_t Path[kRecordPathChars];  // folder of a container; NT device path of a device
    uint8_t PasswordDigest[kPasswordDigestSize];  // SHA-512 of the 32-byte PASSWORD_KEY
    uint8_t Reserved[6];
};
static_assert(sizeof(VOLUME_INFO_BODY) == kVolumeInfoBodySize);
static_assert(offsetof(VOLUME_INFO_BODY, VolumeSize) == 0);
static_assert(offsetof(VOLUME_INFO_BODY, ChunkSize) == 8);
static_assert(offsetof(VOLUME_INFO_BODY, HintFlag) == 9);
static_assert(offsetof(VOLUME_INFO_BODY, Hint) == 10);
static_assert(offsetof(VOLUME_INFO_BODY, Path) == 138);
static_assert(offsetof(VOLUME_INFO_BODY, PasswordDigest) == 650);
static_assert(offsetof(VOLUME_INFO_BODY, Reserved) == 714);
static_assert(std::is_trivially_copyable_v<VOLUME_INFO_BODY>);

struct VOLUME_INFO_RECORD {
    uint32_t Magic;
    uint8_t Body[kVolumeInfoBodySize];  // encrypted
    uint32_t Checksum;
};
static_assert(sizeof(VOLUME_INFO_RECORD) == kRecordSize);
static_assert(offsetof(VOLUME_INFO_RECORD, Magic) == 0);
static_assert(offsetof(VOLUME_INFO_RECORD, Body) == 4);
static_assert(offsetof(VOLUME_INFO_RECORD, Checksum) == 724);
static_assert(std::is_trivially_copyable_v<VOLUME_INFO_RECORD>);
static_assert(kVolumeInfoBodySize % kAesBlockSize == 0);

// The header bytes a record occupies: 0x5C70 up to, not including, 0x5F48.
inline constexpr uint64_t kRecordEnd = kRecordOffset + kRecordSize;

// Results of ReadVolumeInfoRecord.
enum : int {
    kVolumeInfoValid = 0,          // body filled
    kVolumeInfoMagicMissing = 1,   // no record here
    kVolumeInfoChecksumWrong = 2,  // a record, but damaged
};

// The plain body a record is written from: the given fields, the SHA-512 of all 32
// key bytes, reserved bytes zero. path and hint are zero-terminated (null is empty);
// each is cut to its field's size.
void BuildVolumeInfoBody(const PASSWORD_KEY& key, uint64_t volumeSize, uint8_t chunkSize,
                         const char16_t* path, uint8_t hintFlag, const char16_t* hint,
                         VOLUME_INFO_BODY* body);

// Writes header bytes 0x5C70..0x5F47 (the header buffer holds at least 0x5F48 bytes)
// and nothing else. The plain body is wiped before returning.
void WriteVolumeInfoRecord(uint8_t* header, const PASSWORD_KEY& key, uint64_t volumeSize,
                           uint8_t chunkSize, const char16_t* path, uint8_t hintFlag,
                           const char16_t* hint,
                           const HeaderKey& headerKey = DefaultHeaderKey());

// The same from a prepared plain body, reserved bytes included, with the given magic
// (kVolumeInfoMagic or kStrongVolumeInfoMagic).
void WriteVolumeInfoRecord(uint8_t* header, const VOLUME_INFO_BODY& body,
                           const HeaderKey& headerKey = DefaultHeaderKey(),
                           uint32_t magic = kVolumeInfoMagic);

// Reads the record of a header of at least 0x5F48 bytes: the magic is tested first,
// then the checksum, and only then is the body decrypted. The body is written only
// when the result is kVolumeInfoValid.
int ReadVolumeInfoRecord(const uint8_t* header, VOLUME_INFO_BODY* body,
                         const HeaderKey& headerKey = DefaultHeaderKey());

// The same for a record of either kind: the magic names the kind (*strong set when it
// is kStrongVolumeInfoMagic); any other magic is kVolumeInfoMagicMissing.
int ReadAnyVolumeInfoRecord(const uint8_t* header, VOLUME_INFO_BODY* body, bool* strong,
                            const HeaderKey& headerKey = DefaultHeaderKey());

// True when the SHA-512 of the key's 32 bytes equals the body's digest. The
// comparison takes the same time wherever the digests differ.
bool CheckPassword(const VOLUME_INFO_BODY& body, const PASSWORD_KEY& key);
