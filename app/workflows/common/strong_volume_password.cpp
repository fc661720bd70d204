/*
 * Keeps a strong volume's first-slot password in secure memory with its Argon2id parameters, or
 * the reason it was refused.
 */
#include "app/workflows/common/strong_volume_password.h"

#include <cstring>

#include "res/string_table.h"

bool StrongVolumePassword::Set(std::string_view password, const KdfParameters& kdf) {
    requested_ = true;
    // Each call starts over, so a refused password leaves no earlier one kept.
    bytes_ = SecureBuffer();
    length_ = 0;
    kdf_ = kdf;
    if (password.empty()) {
        refusal_ = kStringPasswordEmpty;
    } else if (password.size() > kMaxStrongPasswordBytes) {
        refusal_ = kStringPasswordTooLong;
    } else {
        refusal_ = 0;
    }
    if (refusal_ != 0) return false;
    SecureBuffer copy(kMaxStrongPasswordBytes);
    if (copy.empty()) return true;  // Ready() stays false: the slot cannot be made
    std::memcpy(copy.data(), password.data(), password.size());
    bytes_ = std::move(copy);
    length_ = password.size();
    return true;
}

KdfParameters StrongVolumePassword::SlotParameters() const {
    // A MemoryKiB of zero means no parameters were given.
    return kdf_.MemoryKiB != 0 ? kdf_ : CalibrateKdf();
}
