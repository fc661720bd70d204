/*
 * Turns the driver's mounted-volume entries into the list's texts and row order. ArrangeVolumeRows
 * takes the entries and builds entryOfRow, which maps each row to an entry index. EntryOfRow reads
 * that map back with bounds checks, and VolumeRowTextsOf formats one entry on its own.
 */
#include "app/shell/volume_rows.h"

#include <QFile>

#include <utility>

#include "app/volume/folder_utilities.h"
#include "app/volume/partition_names.h"
#include "platform/system/device_handle.h"
#include "platform/system/drive_roots.h"

QStringList VolumeColumnTitles() {
    return {QStringLiteral("访问路径"), QStringLiteral("源路径"), QStringLiteral("可用空间"),
            QStringLiteral("总空间"), QStringLiteral("是否只读")};
}

QString MountPointTitle() { return QStringLiteral("挂载点"); }

VolumeRowTexts VolumeRowTextsOf(const MOUNTED_VOLUME& entry) {
    const OPEN_VOLUME_INFORMATION& volume = entry.Volume;
    VolumeRowTexts row;
    const QString backing = WireText(volume.BackingPath);
    // A folder volume shows its folder and container file, and a device shows its letter and
    // backing path.
    if (volume.DeviceBacked == 0) {
        row.accessPath = WireText(volume.AccessPath);
        row.sourcePath = ContainerPathOf(volume);  // the list shows the file
    } else {
        row.accessPath = QString(QChar(volume.AccessLetter)) + QLatin1Char(':');
        // A device with a letter of its own gets it as a prefix: OwnLetter 'E' with backing
        // "/dev/sdb2" gives "[E:] /dev/sdb2".
        row.sourcePath = volume.OwnLetter != 0
                             ? QStringLiteral("[%1:] %2").arg(QChar(volume.OwnLetter)).arg(backing)
                             : backing;
        // The partition name is appended after two blanks only when one is found.
        if (const QString partition = PartitionDisplayNameOfNtPath(backing); !partition.isEmpty()) {
            row.sourcePath += QStringLiteral("  ") + partition;
        }
        std::string driveRoot;
        // mountPoint stays empty when DriveRootPath does not report a path for the letter.
        if (DriveRootPath(NamespaceRoot(), static_cast<char>(volume.AccessLetter), false, &driveRoot)) {
            row.mountPoint = QFile::decodeName(driveRoot.c_str());
        }
    }
    // For a folder volume the mount point is the access path itself.
    if (volume.DeviceBacked == 0) {
        row.mountPoint = row.accessPath;
    }
    row.freeSpace = FormatSizeText(static_cast<int64_t>(entry.FreeSpace));
    row.totalSpace = FormatSizeText(static_cast<int64_t>(entry.TotalSize));
    row.readOnly = volume.ReadOnly != 0 ? QStringLiteral("是") : QStringLiteral("否");
    return row;
}

const MOUNTED_VOLUME* MountedVolumeRows::EntryOfRow(int row) const {
    // Both the row and its stored index are checked, so a row holding -1 or an index past the
    // entries yields null.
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
    // There are two passes, first folder volumes and then devices, and each keeps the entries'
    // order. For example, entries [device, folder, device] give entryOfRow [1, 0, 2].
    for (const bool deviceBacked : {false, true}) {
        for (size_t index = 0; index < rows.entries.size(); ++index) {
            if ((rows.entries[index].Volume.DeviceBacked != 0) == deviceBacked) {
                rows.entryOfRow.push_back(static_cast<int>(index));
            }
        }
    }
    return rows;
}
