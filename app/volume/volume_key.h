// The key a volume is mounted with, of either kind: a compatible volume's 32-byte
// password key, or a strong volume's 64-byte master key unwrapped from a key slot.
// Lives in secure memory (MakeSecure) like every key.
#pragma once

#include <cstdint>
#include <cstring>

#include "formats/mount_request.h"
#include "formats/password_key.h"

struct VOLUME_KEY {
    uint8_t Kind = kVolumeKindCompatible;
    uint8_t Bytes[64] = {};  // compatible: the password key, then zeros
};

inline void SetCompatibleKey(VOLUME_KEY* key, const PASSWORD_KEY& passwordKey) {
    key->Kind = kVolumeKindCompatible;
    std::memset(key->Bytes, 0, sizeof(key->Bytes));
    std::memcpy(key->Bytes, passwordKey.Bytes, sizeof(passwordKey.Bytes));
}

// Puts the kind and the key into a mount request: the first 32 bytes in the
// description's Key, a strong volume's other 32 in the request's KeyTail.
inline void SetMountKey(STRONG_MOUNT_REQUEST* request, const VOLUME_KEY& key) {
    request->Request.Volume.VolumeKind = key.Kind;
    std::memcpy(request->Request.Volume.Key, key.Bytes, 32);
    if (key.Kind == kVolumeKindStrong) std::memcpy(request->KeyTail, key.Bytes + 32, 32);
}
