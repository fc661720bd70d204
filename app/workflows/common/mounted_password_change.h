// Changing the password of a strong volume the driver serves, from a row of the mounted-
// volume list: its backing store (the container file, or the partition behind its device
// name) is opened, checked to hold the record of the volume served, and its key slots
// rewritten by ChangeStrongPassword (key_slot_change.h).
#pragma once

#include <string>
#include <string_view>

#include "app/workflows/common/key_slot_change.h"
#include "formats/header_key.h"
#include "formats/mount_request.h"

enum class MountedPasswordChange {
    Changed,         // the new password opens the volume, the old one no longer does
    NotStrong,       // a volume of the compatible kind: its password is its data key
    Unreadable,      // the backing store cannot be opened for writing
    NotTheVolume,    // what is there now holds no record of the volume served
    WrongPassword,   // the old password opens no slot; nothing was written
    NoKey,           // the new slot could not be sealed; nothing was written
    NewSlotFailed,   // the new slot was not written; the old password still opens
    OldSlotsLeft,    // the new password opens, an old slot could not be cleared
};

// The volume as the driver describes it (a MOUNTED_VOLUME's Volume); root: the namespace
// root the driver serves, for a device's name. Both passwords as the password rules
// leave typed ones.
MountedPasswordChange ChangeMountedVolumePassword(const std::string& root, const OPEN_VOLUME_INFORMATION& volume,
                                                  const HeaderKey& headerKey, std::string_view oldPassword,
                                                  std::string_view newPassword);
