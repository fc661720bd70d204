/*
 * Defines and queries DOS names on top of the dosdevices links, adding what a drive letter means
 * beyond its link. Removing a letter's link also detaches its drive root, only once the removal
 * succeeded. A query that finds no link falls back, for a drive letter only, to the letters of
 * mounted block-device file systems.
 */
#include "platform/system/dos_devices.h"

#include "platform/system/drive_roots.h"
#include "platform/system/logical_drives.h"
#include "platform/system/nt_device_paths.h"

DosDeviceResult DefineDosDevice(const std::string& root, uint32_t flags, std::u16string_view name,
                                std::u16string_view target) {
    const DosDeviceResult result = DefineDosDeviceLink(root, flags, name, target);
    if (result == DosDeviceResult::Ok && (flags & DDD_REMOVE_DEFINITION)) {
        if (const char letter = DriveLetterOfDosName(name)) {
            DetachDriveRoot(root, letter);
        }
    }
    return result;
}

bool QueryDosDevice(const std::string& root, std::u16string_view name, std::u16string* target) {
    if (QueryDefinedDosDevice(root, name, target)) {
        return true;
    }
    const char letter = DriveLetterOfDosName(name);
    if (letter == 0) {
        return false;
    }
    // Only letters with no link reach this loop, since a defined link has already returned.
    for (const ImplicitLetter& implicit : ImplicitLetters(root)) {
        if (implicit.letter == letter) {
            *target = NtNameOfBlockDevice(implicit.blockDevice);
            return true;
        }
    }
    return false;
}
