/*
 * Obtains a free letter through the driver control, maps it to the target in the namespace root's
 * DOS-device table, and stores it so that Remove and the destructor undo only a letter that Define
 * itself set.
 */
#include "app/volume/temporary_drive_letter.h"

#include "app/volume/driver_control.h"
#include "platform/system/dos_devices.h"

namespace {

constexpr uint8_t kFirstTemporaryLetter = 'T';

}  // namespace

bool TemporaryDriveLetter::Define(const std::u16string& target) {
    // A letter from an earlier Define is removed first, so one object never holds two letters.
    Remove();
    const uint8_t letter = control_.FindFreeDriveLetter(kFirstTemporaryLetter);
    const std::u16string name{static_cast<char16_t>(letter), u':'};
    if (letter == 0 || DefineDosDevice(root_, DDD_RAW_TARGET_PATH, name, target) != DosDeviceResult::Ok) {
        return false;
    }
    letter_ = letter;
    return true;
}

void TemporaryDriveLetter::Remove() {
    if (letter_ != 0) {
        control_.RemoveDriveLetter(letter_);
        letter_ = 0;
    }
}
