/*
 * Reads a volume's header and rewrites a strong volume's key slots in place, with pread and pwrite
 * on the caller's descriptor. ReadVolumeHeader fills the header from which the caller loads the
 * slots. ChangeStrongPassword unlocks a slot with the old password, then seals the master key
 * under the new one. It writes in two synced stages, the new slot first and the clearing of the
 * others second.
 */
#include "app/workflows/common/key_slot_change.h"

#include <unistd.h>

#include "crypto/secure_memory.h"
#include "crypto/secure_zero.h"
#include "formats/volume_info_record.h"

namespace {

// Reading kKeySlotHeaderBytes from offset 0 must cover the whole slot area, or slots loaded from
// the header would be partly unread.
static_assert(kKeySlotHeaderBytes >= kKeySlotAreaEnd, "the slots lie in what is read");

bool ReadAt(int fd, uint64_t offset, uint8_t* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
        // Short reads are continued. End of file (0) or an error gives false, so a store shorter
        // than length fails instead of leaving zeros in place.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// One pwrite a slot: a slot torn by a kill fails its tag, and the other slot still opens.
bool WriteSlot(int fd, uint32_t index, const KEY_SLOT& slot) {
    // The index is widened to 64 bits before the multiply, so the offset cannot wrap in 32 bits;
    // index 1 lands one kKeySlotSize past kKeySlotAreaOffset.
    const off_t offset = static_cast<off_t>(kKeySlotAreaOffset + uint64_t{index} * kKeySlotSize);
    // A short write counts as failure, like an error.
    return ::pwrite(fd, &slot, sizeof(slot), offset) == static_cast<ssize_t>(sizeof(slot));
}

}  // namespace

bool ReadVolumeHeader(int fd, const HeaderKey& headerKey, std::vector<uint8_t>* header, bool* strong,
                      uint64_t* volumeSize) {
    // The buffer is sized and zeroed before the read; the header is not judged unless ReadAt
    // returned all of it.
    header->assign(kKeySlotHeaderBytes, 0);
    VOLUME_INFO_BODY body;
    const bool valid = ReadAt(fd, 0, header->data(), header->size()) &&
                       ReadAnyVolumeInfoRecord(header->data(), &body, strong, headerKey) == kVolumeInfoValid;
    // *volumeSize is written only for a valid record and only when asked for.
    if (valid && volumeSize != nullptr) *volumeSize = static_cast<uint64_t>(body.VolumeSize);
    SecureZero(body);  // it holds a compatible volume's password digest
    return valid;
}

PasswordChange ChangeStrongPassword(int fd, const std::array<KEY_SLOT, kKeySlotCount>& keySlots,
                                    std::string_view oldPassword, std::string_view newPassword,
                                    const KdfParameters* parameters) {
    const SecurePointer<MASTER_KEY> master = MakeSecure<MASTER_KEY>();
    if (!master) return PasswordChange::NoKey;
    // opened is the index of the slot the old password opened, negative when none did.
    const int opened = UnlockKeySlots(oldPassword, keySlots, master.get());
    if (opened < 0) return PasswordChange::WrongPassword;
    const KEY_SLOT& openedSlot = keySlots[static_cast<size_t>(opened)];
    const KdfParameters newParameters = parameters != nullptr ? *parameters : SlotParameters(openedSlot);
    const SecurePointer<KEY_SLOT> slot = MakeSecure<KEY_SLOT>();
    // The new slot keeps the opened slot's VolumeId. Nothing has been written yet, so failing here
    // leaves the disk untouched.
    if (!slot || !SealKeySlot(newPassword, *master, newParameters, openedSlot.VolumeId, slot.get())) {
        return PasswordChange::NoKey;
    }

    // 1. The new slot, on disk for good, beside the old one.
    const uint32_t target = SlotForNewPassword(keySlots, static_cast<uint32_t>(opened));
    if (!WriteSlot(fd, target, *slot) || ::fdatasync(fd) != 0) {
        return PasswordChange::NewSlotFailed;
    }
    // 2. Every other slot cleared: one password opens the volume, the new one.
    const KEY_SLOT empty{};
    bool cleared = true;
    for (uint32_t i = 0; i < kKeySlotCount; ++i) {
        if (i != target && KeySlotActive(keySlots[i])) {
            // The write comes before the && so that one failed clear does not skip the clearing of
            // later slots.
            cleared = WriteSlot(fd, i, empty) && cleared;
        }
    }
    if (!cleared || ::fdatasync(fd) != 0) {
        return PasswordChange::OldSlotsLeft;
    }
    return PasswordChange::Changed;
}
