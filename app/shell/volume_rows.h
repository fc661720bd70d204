// The main window's list of mounted volumes, one row per volume: the order of its rows
// and their texts, shared by the list control and the command line's "list".
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "app/volume/mounted_volume.h"

struct VolumeRowTexts {
    QString accessPath;  // the folder, or "X:" for a device
    QString sourcePath;  // the container file, or the device's NT path
    QString freeSpace;
    QString totalSpace;
    QString readOnly;    // "是" or "否"
    // Where the files are: the folder, or where a device's drive root is mounted (under
    // the namespace root); empty when its file system is not mounted.
    QString mountPoint;
};

// The title of the mount point where a list names it ("挂载点").
QString MountPointTitle();

// The column titles, in column order.
QStringList VolumeColumnTitles();

// The texts of one entry's row. A device's source path names its partition as the
// NT path does and, behind it, as the system does ("/dev/sdb2(磁盘 ...)").
VolumeRowTexts VolumeRowTextsOf(const MOUNTED_VOLUME& entry);

// The main window's list over the mounted-volume list: encrypted folders first, then
// encrypted devices, each group in the driver's order. A row holds the index of its
// entry (the list control's item data), -1 for a row without one.
struct MountedVolumeRows {
    MountedVolumeList entries;
    std::vector<int> entryOfRow;

    int RowCount() const { return static_cast<int>(entryOfRow.size()); }
    // The entry of row, or null for a row out of range or without an entry.
    const MOUNTED_VOLUME* EntryOfRow(int row) const;
};

// Takes the list as GetVolumeList returned it and puts its rows in the main window's order.
MountedVolumeRows ArrangeVolumeRows(MountedVolumeList entries);
