#include "app/shell/unmounting.h"

#include <unistd.h>

#include <QDir>

#include <utility>

#include "app/volume/folder_walk.h"
#include "app/volume/volume_places.h"
#include "platform/system/device_handle.h"
#include "platform/system/drive_roots.h"
#include "platform/system/shell_links.h"
#include "res/string_table.h"

using folder_walk::DisplayPath;
using folder_walk::LocalPath;

namespace {

constexpr uint8_t kFirstTemporaryLetter = 'T';

bool IsDriveLetter(uint8_t letter) { return letter >= 'A' && letter <= 'Z'; }

QString ShortcutOf(const QString& accessPath) { return accessPath + QStringLiteral(".lnk"); }

// The folder of drive root X:\, or an empty text for no letter. Nothing is mounted there.
QString DriveRootFolderOf(uint8_t letter) {
    if (!IsDriveLetter(letter)) {
        return {};
    }
    return DisplayPath(DriveRootFolder(NamespaceRoot(), static_cast<char>(letter)));
}

// The letter whose drive root path is, or 0 when path is no drive root. A shortcut leads
// to a drive root; its letter is what the volume is dismounted through.
uint8_t LetterOfDriveRoot(const QString& path) {
    const QString wanted = QDir::cleanPath(path);
    for (uint8_t letter = 'A'; letter <= 'Z'; ++letter) {
        if (QDir::cleanPath(DriveRootFolderOf(letter)) == wanted) {
            return letter;
        }
    }
    return 0;
}

// How a folder volume is reached now. Only what leads to its own device counts: a file
// system mounted on the folder since, or a shortcut to another drive, is someone else's.
struct FolderReach {
    bool onFolder = false;      // mounted on its access path
    uint8_t shortcutLetter = 0; // the letter of its own drive root that "<folder>.lnk" leads to
    QString shortcutTarget;
};

FolderReach ReachOf(const MOUNTED_VOLUME& entry) {
    FolderReach reach;
    const QString accessPath = WireText(entry.Volume.AccessPath);
    reach.onFolder = IsVolumeMountedOn(entry.DeviceNumber, accessPath);
    if (!reach.onFolder && !accessPath.isEmpty() && ResolveShortcut(ShortcutOf(accessPath), &reach.shortcutTarget)) {
        const uint8_t letter = LetterOfDriveRoot(reach.shortcutTarget);
        reach.shortcutLetter = DriveLetterLeadsTo(letter, entry.DeviceNumber) ? letter : 0;
    }
    return reach;
}

QString PlaceOf(const MOUNTED_VOLUME& entry, const FolderReach& reach) {
    if (entry.Volume.DeviceBacked != 0) {
        return DriveRootFolderOf(entry.Volume.AccessLetter);
    }
    if (reach.onFolder) {
        return WireText(entry.Volume.AccessPath);
    }
    if (reach.shortcutLetter != 0) {
        return reach.shortcutTarget;
    }
    return DriveRootFolderOf(DriveLetterOfVolume(entry.DeviceNumber));
}

}  // namespace

bool WaitForDismount(CDriverControl& driver, uint8_t letter, int budget, IWorkflowUser& user) {
    for (;;) {
        user.Wait(kDismountTickMs);
        if (driver.LockAndDismount(letter, 1)) {
            return true;
        }
        budget -= kDismountTickCost;
        if (budget <= 0) {
            return false;
        }
    }
}

QString VolumePlaceOf(const MOUNTED_VOLUME& entry) {
    return PlaceOf(entry, entry.Volume.DeviceBacked != 0 ? FolderReach{} : ReachOf(entry));
}

bool UnmountEntry(const MountedVolumeRows& rows, int row, CDriverControl& driver, IWorkflowUser& user,
                  const DismountWait& wait, bool closeWindows) {
    const MOUNTED_VOLUME* entry = rows.EntryOfRow(row);
    if (entry == nullptr) {
        return false;
    }
    const uint16_t device = entry->DeviceNumber;
    const bool deviceEntry = entry->Volume.DeviceBacked != 0;
    const QString accessPath = WireText(entry->Volume.AccessPath);
    // A folder volume is mounted on its folder, or left on a drive letter that the
    // shortcut "<folder>.lnk" leads to, or (mounted by other tools) on neither.
    const FolderReach reach = deviceEntry ? FolderReach{} : ReachOf(*entry);

    // Windows that show the volume would keep it busy.
    if (closeWindows) CloseExplorerWindows(PlaceOf(*entry, reach));

    // The letter the volume is locked and dismounted through: a device's own letter,
    // the shortcut's, one the volume already has, or else a temporary one. When no
    // letter can be given, none is used (never one that answers for another volume)
    // and every attempt fails.
    uint8_t letter = entry->Volume.AccessLetter;
    if (!deviceEntry) {
        letter = reach.shortcutLetter != 0 ? reach.shortcutLetter : DriveLetterOfVolume(device);
    }
    bool temporaryLetter = false;
    if (!deviceEntry && letter == 0) {
        const uint8_t free = driver.FindFreeDriveLetter(kFirstTemporaryLetter);
        temporaryLetter = driver.AssignDriveLetter(device, free);
        letter = temporaryLetter ? free : 0;
    }

    bool dismounted = false;
    while (!dismounted) {
        dismounted = wait ? wait(letter) : WaitForDismount(driver, letter, kDismountBudget, user);
        if (!dismounted && !user.AskRetry(kStringVolumeInUse)) {
            break;
        }
    }
    if (!dismounted) {
        if (temporaryLetter) {
            driver.RemoveDriveLetter(letter);
        }
        return false;
    }

    // The dismount took every mount of the volume away; what is left on the access path
    // belongs to someone else and stays.
    if (reach.onFolder) {
        rmdir(LocalPath(accessPath).c_str());  // the folder is empty again
    } else if (reach.shortcutLetter != 0) {
        unlink(LocalPath(ShortcutOf(accessPath)).c_str());
    }
    driver.RemoveDriveLetter(letter);
    driver.UnmountVolume(device);  // a refusal leaves the volume listed; nothing else to do
    return true;
}

int UnmountAll(const MountedVolumeRows& rows, CDriverControl& driver, IWorkflowUser& user,
               const DismountWait& wait) {
    int unmounted = 0;
    for (int row = 0; row < rows.RowCount(); ++row) {
        if (UnmountEntry(rows, row, driver, user, wait)) {
            ++unmounted;
        }
    }
    return unmounted;
}

void CloseExplorerWindows(const QString& matchText) {
    if (!matchText.isEmpty()) {
        CloseFileManagerWindows(LocalPath(matchText));
    }
}
