// What makes a new volume a strong one: the password of its first key slot and the
// Argon2id parameters of that slot. Both create procedures hold one and consult it before
// anything changes, so a password that was refused never lets a volume of the other kind
// be made in its place.
#pragma once

#include <cstddef>
#include <string_view>

#include "crypto/secure_memory.h"
#include "formats/key_slots.h"

class StrongVolumePassword {
public:
    // Takes password (1 to 255 bytes, as the password rules leave a typed one) and kdf:
    // Argon2id parameters, or all zero to have them calibrated on this machine when the
    // slot is made. False when the password is refused (see Refusal); the volume is
    // strong from the first call on, whatever it returned.
    bool Set(std::string_view password, const KdfParameters& kdf);

    // Whether Set was called: the volume is then a strong one or none at all.
    bool Requested() const { return requested_; }
    // The message that refuses the last password given (115 empty, 116 longer than 255
    // bytes), or 0. A password kept without secure memory is no refusal: Ready() is then
    // false, and the slot cannot be made.
    int Refusal() const { return refusal_; }
    bool Ready() const { return requested_ && refusal_ == 0 && !bytes_.empty(); }

    std::string_view Bytes() const { return {reinterpret_cast<const char*>(bytes_.data()), length_}; }
    // The parameters given, or calibrated now (about a second) when none were.
    KdfParameters SlotParameters() const;

private:
    bool requested_ = false;
    int refusal_ = 0;
    SecureBuffer bytes_;  // kMaxStrongPasswordBytes, the password at the start
    size_t length_ = 0;
    KdfParameters kdf_;
};
