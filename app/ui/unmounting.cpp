#include "app/ui/unmounting.h"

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

bool UnmountEntry(const MountedVolumeRows& rows, int row, CDriverControl& driver, IWorkflowUser& user) {
    const MOUNTED_VOLUME* entry = rows.EntryOfRow(row);
    if (entry == nullptr) {
        return false;
    }
    const uint16_t device = entry->DeviceNumber;
    const bool deviceEntry = entry->Volume.DeviceBacked != 0;
    const QString accessPath = WireText(entry->Volume.AccessPath);
    // A folder volume is mounted on its folder, or left on a drive letter that the
    // shortcut "<folder>.lnk" leads to, or (mounted by other tools) on neither. Only what
    // leads to this volume's own device counts: another file system mounted on the
    // folder since, or a shortcut to another drive, is left alone.
    const bool onFolder = !deviceEntry && IsVolumeMountedOn(device, accessPath);
    QString shortcutTarget;
    uint8_t shortcutLetter = 0;
    if (!deviceEntry && !onFolder && !accessPath.isEmpty() &&
        ResolveShortcut(ShortcutOf(accessPath), &shortcutTarget)) {
        shortcutLetter = LetterOfDriveRoot(shortcutTarget);
        if (!DriveLetterLeadsTo(shortcutLetter, device)) {
            shortcutLetter = 0;
        }
    }
    const bool viaShortcut = shortcutLetter != 0;

    // The letter the volume is locked and dismounted through: a device's own letter,
    // the shortcut's, one the volume already has, or else a temporary one. When no
    // letter can be given, none is used (never one that answers for another volume)
    // and every attempt fails.
    uint8_t letter = entry->Volume.AccessLetter;
    if (!deviceEntry) {
        letter = viaShortcut ? shortcutLetter : DriveLetterOfVolume(device);
    }

    // Windows that show the volume would keep it busy.
    QString matchText = DriveRootOf(letter);
    if (onFolder) {
        matchText = accessPath;
    } else if (viaShortcut) {
        matchText = shortcutTarget;
    }
    CloseExplorerWindows(matchText);

    bool temporaryLetter = false;
    if (!deviceEntry && letter == 0) {
        const uint8_t free = driver.FindFreeDriveLetter(kFirstTemporaryLetter);
        temporaryLetter = driver.AssignDriveLetter(device, free);
        letter = temporaryLetter ? free : 0;
    }

    bool dismounted = false;
    while (!dismounted) {
        dismounted = WaitForDismount(driver, letter, kDismountBudget, user);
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
    if (onFolder) {
        rmdir(LocalPath(accessPath).c_str());  // the folder is empty again
    } else if (viaShortcut) {
        unlink(LocalPath(ShortcutOf(accessPath)).c_str());
    }
    driver.RemoveDriveLetter(letter);
    driver.UnmountVolume(device);  // a refusal leaves the volume listed; nothing else to do
    return true;
}

int UnmountAll(const MountedVolumeRows& rows, CDriverControl& driver, IWorkflowUser& user) {
    int unmounted = 0;
    for (int row = 0; row < rows.RowCount(); ++row) {
        if (UnmountEntry(rows, row, driver, user)) {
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
