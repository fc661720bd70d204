/*
 * Builds the rows shown for volumes that are still mounted while no driver host answers. Each
 * volume's mount points give it one access path to display, and the other columns get fixed or
 * derived texts. The rows are then ordered as the driver's are, with folder places before drive
 * roots.
 */
#include "app/shell/stranded_volume_rows.h"

#include <algorithm>

#include "app/volume/folder_utilities.h"
#include "app/volume/folder_walk.h"
#include "platform/posix/mount_table.h"

QString StrandedSourceText() { return QStringLiteral("驱动服务未运行,无法访问"); }

VolumeRowTexts StrandedRowTextsOf(const StrandedVolume& volume, const std::string& root) {
    VolumeRowTexts row;
    char letter = 0;
    for (const std::string& place : volume.mountPoints) {
        if (const char driveRoot = DriveRootLetter(root, place); driveRoot != 0) {
            // The first drive root found gives the letter, and later ones are ignored.
            letter = letter != 0 ? letter : driveRoot;
        } else if (!IsAtOrBelowPath(place, root) && row.accessPath.isEmpty()) {
            row.accessPath = folder_walk::DisplayPath(place);
        }
    }
    // This is the fallback when nothing is mounted outside root: letter 'D' shows as "D:". Failing
    // that, the first mount point is shown even though it lies under root.
    if (row.accessPath.isEmpty() && letter != 0) {
        row.accessPath = QString(QChar(letter)) + QLatin1Char(':');
    }
    if (row.accessPath.isEmpty() && !volume.mountPoints.empty()) {
        row.accessPath = folder_walk::DisplayPath(volume.mountPoints.front());
    }
    row.sourcePath = StrandedSourceText();
    row.totalSpace = FormatSizeText(static_cast<int64_t>(volume.size));
    row.readOnly = volume.readOnly ? QStringLiteral("是") : QStringLiteral("否");
    return row;
}

std::vector<VolumeRowTexts> StrandedVolumeRows(const std::string& root) {
    std::vector<VolumeRowTexts> rows;
    for (const StrandedVolume& volume : FindStrandedVolumes(root)) {
        rows.push_back(StrandedRowTextsOf(volume, root));
    }
    // As the driver's rows: folders first, then drive roots.
    std::stable_partition(rows.begin(), rows.end(), [](const VolumeRowTexts& row) {
        return !(row.accessPath.size() == 2 && row.accessPath.endsWith(QLatin1Char(':')));
    });
    return rows;
}
