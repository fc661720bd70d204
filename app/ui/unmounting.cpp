#include "app/ui/unmounting.h"

#include <sys/stat.h>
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

// Whether anything answers to the path (a folder or a file), as the folder checks ask.
bool PathExists(const QString& path) {
    struct stat info{};
    return !path.isEmpty() && stat(LocalPath(path).c_str(), &info) == 0;
}

QString ShortcutOf(const QString& accessPath) { return accessPath + QStringLiteral(".lnk"); }

// The folder of drive root X:\, or an empty text for no letter.
QString DriveRootOf(uint8_t letter) {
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
        if (QDir::cleanPath(DriveRootOf(letter)) == wanted) {
            return letter;
        }
    }
    return 0;
}

}  // namespace

const MOUNTED_VOLUME* MountedVolumeRows::EntryOfRow(int row) const {
    if (row < 0 || row >= RowCount()) {
        return nullptr;
    }
    const int index = entryOfRow[static_cast<size_t>(row)];
    if (index < 0 || index >= static_cast<int>(entries.size())) {
        return nullptr;
    }
    return &entries[static_cast<size_t>(index)];
}

MountedVolumeRows ArrangeVolumeRows(MountedVolumeList entries) {
    MountedVolumeRows rows;
    rows.entries = std::move(entries);
    for (const bool deviceBacked : {false, true}) {
        for (size_t index = 0; index < rows.entries.size(); ++index) {
            if ((rows.entries[index].Volume.DeviceBacked != 0) == deviceBacked) {
                rows.entryOfRow.push_back(static_cast<int>(index));
            }
        }
    }
    return rows;
}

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
    if (entry.Volume.DeviceBacked != 0) {
        return DriveRootOf(entry.Volume.AccessLetter);
    }
    const QString accessPath = WireText(entry.Volume.AccessPath);
    QString shortcutTarget;
    if (!PathExists(accessPath) && ResolveShortcut(ShortcutOf(accessPath), &shortcutTarget)) {
        return shortcutTarget;
    }
    return accessPath;
}

bool UnmountEntry(const MountedVolumeRows& rows, int row, CDriverControl& driver, IWorkflowUser& user,
                  const DismountWait& wait) {
    const MOUNTED_VOLUME* entry = rows.EntryOfRow(row);
    if (entry == nullptr) {
        return false;
    }
    const bool deviceEntry = entry->Volume.DeviceBacked != 0;
    const QString accessPath = WireText(entry->Volume.AccessPath);
    // A folder volume is either mounted on its folder or, when that could not be done,
    // left on a drive letter that the shortcut "<folder>.lnk" leads to.
    const bool onFolder = !deviceEntry && PathExists(accessPath);
    QString shortcutTarget;
    const bool viaShortcut = !deviceEntry && !onFolder && ResolveShortcut(ShortcutOf(accessPath), &shortcutTarget);

    // Windows that show the volume would keep it busy.
    CloseExplorerWindows(VolumePlaceOf(*entry));

    // The letter the volume is locked and dismounted through. A volume on a mount point
    // has none and gets a temporary one; when that cannot be given, no letter is used
    // (never one that answers for another volume) and every attempt fails.
    uint8_t letter = entry->Volume.AccessLetter;
    bool temporaryLetter = false;
    if (onFolder) {
        const uint8_t free = driver.FindFreeDriveLetter(kFirstTemporaryLetter);
        temporaryLetter = driver.AssignDriveLetter(entry->DeviceNumber, free);
        letter = temporaryLetter ? free : 0;
    } else if (viaShortcut) {
        if (const uint8_t shortcutLetter = LetterOfDriveRoot(shortcutTarget)) {
            letter = shortcutLetter;
        }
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

    if (onFolder) {
        DeleteMountPoint(accessPath);  // already gone with the dismount; a stale one goes now
        rmdir(LocalPath(accessPath).c_str());  // the folder is empty again
    } else if (!deviceEntry) {
        unlink(LocalPath(ShortcutOf(accessPath)).c_str());
    }
    driver.RemoveDriveLetter(letter);
    driver.UnmountVolume(entry->DeviceNumber);  // a refusal leaves the volume listed; nothing else to do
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
