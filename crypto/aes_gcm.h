// AES-256-GCM (NIST SP 800-38D) with a 96-bit nonce and a 128-bit tag, for small
// messages: it wraps the master keys of strong volumes in their key slots. Written
// for clarity, not speed (a few hundred bytes per password check).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kGcmKeySize = 32;
inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;

// Encrypts length bytes of plain into sealed and computes the tag over the associated
// data and the ciphertext. plain and sealed may be the same buffer.
void AesGcmSeal(const uint8_t key[kGcmKeySize], const uint8_t nonce[kGcmNonceSize], const uint8_t* associated,
                size_t associatedLength, const uint8_t* plain, size_t length, uint8_t* sealed,
                uint8_t tag[kGcmTagSize]);

// Checks the tag first (in time that does not depend on where it differs) and only
// then decrypts into plain. False, with plain untouched, when the tag does not match.
bool AesGcmOpen(const uint8_t key[kGcmKeySize], const uint8_t nonce[kGcmNonceSize], const uint8_t* associated,
                size_t associatedLength, const uint8_t* sealed, size_t length, const uint8_t tag[kGcmTagSize],
                uint8_t* plain);
