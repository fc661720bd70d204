// list and unmount: the main window's list of mounted volumes and its unmount commands.
#include <QDir>
#include <iostream>

#include "app/ui/unmounting.h"
#include "app/ui/volume_rows.h"
#include "app/volume/volume_places.h"
#include "platform/system/disks.h"
#include "tools/tessaline-cli/cli_commands.h"
#include "res/string_table.h"

namespace {


std::string Local(const QString& text) { return text.toLocal8Bit().toStdString(); }

bool ReadRows(CDriverControl& driver, MountedVolumeRows* rows) {
    MountedVolumeList list;
    driver.GetVolumeList(&list);  // an unreadable list is an empty one, as in the main window
    *rows = ArrangeVolumeRows(std::move(list));
    return true;
}

// The row whose access path or source path is what the user named: a folder, a
// container file, a place where the volume's file system is mounted (its drive root),
// or a device's "X:", partition ("/dev/sdb2") or NT device path.
int FindRow(const MountedVolumeRows& rows, const std::string& named) {
    const QString asPath = AbsolutePath(named);
    const QString asGiven = QString::fromLocal8Bit(named.c_str());
    std::u16string partition;
    const QString asPartition =
        DiskNtPathOfBlockDevice(named, &partition) ? QString::fromStdU16String(partition) : asGiven;
    for (int row = 0; row < rows.RowCount(); ++row) {
        const MOUNTED_VOLUME* entry = rows.EntryOfRow(row);
        if (entry == nullptr) continue;
        const VolumeRowTexts texts = VolumeRowTextsOf(*entry);
        if (entry->Volume.DeviceBacked != 0) {
            if (texts.accessPath.compare(asGiven, Qt::CaseInsensitive) == 0 ||
                WireText(entry->Volume.BackingPath).compare(asPartition, Qt::CaseInsensitive) == 0) {
                return row;
            }
        } else if (QDir::cleanPath(texts.accessPath) == asPath || QDir::cleanPath(texts.sourcePath) == asPath ||
                   IsVolumeMountedOn(entry->DeviceNumber, asPath)) {
            return row;
        }
    }
    return -1;
}

}  // namespace

int RunList(const CliOptions&) {
    TerminalUser user(false);
    CDriverControl driver;
    if (!OpenDriver(&driver, user)) return kExitFailed;
    MountedVolumeRows rows;
    ReadRows(driver, &rows);
    std::cout << Local((VolumeColumnTitles() << MountPointTitle()).join(QLatin1Char('\t'))) << '\n';
    for (int row = 0; row < rows.RowCount(); ++row) {
        const MOUNTED_VOLUME* entry = rows.EntryOfRow(row);
        if (entry == nullptr) continue;
        const VolumeRowTexts texts = VolumeRowTextsOf(*entry);
        std::cout << Local(QStringList{texts.accessPath, texts.sourcePath, texts.freeSpace.trimmed(),
                                       texts.totalSpace.trimmed(), texts.readOnly, texts.mountPoint}
                               .join(QLatin1Char('\t')))
                  << '\n';
    }
    return kExitOk;
}

int RunUnmount(const CliOptions& options) {
    TerminalUser user(IsInteractive());
    CDriverControl driver;
    if (!OpenDriver(&driver, user)) return kExitFailed;
    MountedVolumeRows rows;
    ReadRows(driver, &rows);
    // Each row as UnmountAll takes them, with the place a busy answer names the
    // programs of.
    const auto unmountRow = [&](int row) {
        if (const MOUNTED_VOLUME* entry = rows.EntryOfRow(row)) {
            user.SetBusyPlace(VolumePlaceOf(*entry));
        }
        return UnmountEntry(rows, row, driver, user);
    };
    if (options.all) {
        int unmounted = 0;
        for (int row = 0; row < rows.RowCount(); ++row) {
            unmounted += unmountRow(row) ? 1 : 0;
        }
        return unmounted == rows.RowCount() ? kExitOk : kExitFailed;
    }
    const int row = FindRow(rows, options.operands[0]);
    if (row < 0) {
        user.ShowMessage(kStringSelectVolume);
        return kExitFailed;
    }
    return unmountRow(row) ? kExitOk : kExitFailed;
}
