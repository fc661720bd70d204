// The texts of the main window's list of mounted volumes, one row per volume: shared by
// the list control and the command line's "list".
#pragma once

#include <QString>
#include <QStringList>

#include "app/volume/mounted_volume.h"

struct VolumeRowTexts {
    QString accessPath;  // the folder, or "X:" for a device
    QString sourcePath;  // the container file, or the device's NT path
    QString freeSpace;
    QString totalSpace;
    QString readOnly;    // "是" or "否"
};

// The column titles, in column order.
QStringList VolumeColumnTitles();

// The texts of one entry's row.
VolumeRowTexts VolumeRowTextsOf(const MOUNTED_VOLUME& entry);
