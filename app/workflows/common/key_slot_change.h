// Changing a strong volume's password in its key slots, the one way both the command line
// (tessaline-cli passwd) and the main window do it, mounted or not: the driver never
// writes the slot area, so the slots may change under a mounted volume.
//
// The old password opens a slot; the master key is sealed under the new password into
// another slot (SlotForNewPassword), which is written and synced before any other slot is
// cleared and synced. A kill at any moment leaves the old password or the new one
// opening the volume, never neither.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "formats/header_key.h"
#include "formats/key_slots.h"
#include "formats/layout.h"

// Enough of a volume's start to hold the record and the key slots of either kind: a
// device's whole header.
inline constexpr size_t kKeySlotHeaderBytes = kDeviceHeaderSize;

// Reads the header at the start of fd: true with *strong telling the kind when it holds a
// valid record under headerKey, and the header's first kKeySlotHeaderBytes in *header;
// the record's volume size in *volumeSize when asked.
bool ReadVolumeHeader(int fd, const HeaderKey& headerKey, std::vector<uint8_t>* header, bool* strong,
                      uint64_t* volumeSize = nullptr);

enum class PasswordChange {
    Changed,          // the new password opens the volume, no other slot is left
    WrongPassword,    // no slot opens with the old password; nothing was written
    NoKey,            // the new slot could not be sealed (memory, random source); nothing was written
    NewSlotFailed,    // the new slot could not be written or synced; the old password still opens
    OldSlotsLeft,     // the new password opens, but an old slot could not be cleared
};

// fd: the volume (container or device) open for reading and writing; keySlots: its key
// slots as read from it. parameters: the new slot's Argon2id parameters, or null for
// those of the slot the old password opened.
PasswordChange ChangeStrongPassword(int fd, const std::array<KEY_SLOT, kKeySlotCount>& keySlots,
                                    std::string_view oldPassword, std::string_view newPassword,
                                    const KdfParameters* parameters = nullptr);
