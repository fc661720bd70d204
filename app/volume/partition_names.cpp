/*
 * Builds the Chinese display texts for partitions and disks from a partition entry's details, or
 * from a fresh disk listing found through an NT device path. Sizes come from FormatSizeText with
 * its padding trimmed, and disk, content and size texts are joined with full-width commas and
 * semicolons.
 */
#include "app/volume/partition_names.h"

#include <QFile>

#include "app/volume/folder_utilities.h"
#include "platform/system/disks.h"

namespace {

// Decodes the text in the locale's file-name encoding; labels are decoded as UTF-8 instead.
QString Local(const std::string& text) { return QFile::decodeName(text.c_str()); }

// trimmed drops the right-alignment padding, e.g. "     14.91GB" becomes "14.91GB".
QString SizeText(uint64_t bytes) { return FormatSizeText(static_cast<int64_t>(bytes)).trimmed(); }

}  // namespace

// A backing file wins over the model, so a loop device is named by its file even when it also
// reports a model.
QString DiskDescription(const std::string& model, const std::string& backingFile, uint64_t size) {
    QString what;
    if (!backingFile.empty()) {
        what = QStringLiteral("回环设备 %1").arg(Local(backingFile));
    } else if (!model.empty()) {
        what = Local(model);
    }
    if (what.isEmpty()) {
        // With neither a backing file nor a model known, only the size is shown, or nothing when
        // the size is 0. With either known, the size is always appended, even "0.00MB".
        return size != 0 ? SizeText(size) : QString();
    }
    return QStringLiteral("%1,%2").arg(what, SizeText(size));
}

QString PartitionSystemName(const DISK_PARTITION_ENTRY& entry) {
    if (!entry.Details.blockDevice.empty()) {
        return Local(entry.Details.blockDevice);
    }
    return QString::fromStdU16String(DevicePathText(entry));
}

QString PartitionContentText(const DISK_PARTITION_ENTRY& entry) {
    // Checked first, so a partition carrying the record never shows its file system or label.
    if (entry.Encrypted != 0) {
        return QStringLiteral("本程序的加密卷");
    }
    const PartitionDetails& details = entry.Details;
    if (details.fileSystem.empty()) {
        return QStringLiteral("无文件系统");
    }
    if (details.label.empty()) {
        return Local(details.fileSystem);
    }
    return QStringLiteral("%1,标签“%2”").arg(Local(details.fileSystem), QString::fromUtf8(details.label.c_str()));
}

QString PartitionDisplayName(const DISK_PARTITION_ENTRY& entry) {
    const PartitionDetails& details = entry.Details;
    // Without a block device the disk, content and size details are left out as well.
    if (details.blockDevice.empty()) {
        return QString::fromStdU16String(DevicePathText(entry));
    }
    return QStringLiteral("%1(磁盘 %2;%3;%4)")
        .arg(PartitionSystemName(entry), DiskDescription(details.diskModel, details.diskBackingFile, details.diskSize),
             PartitionContentText(entry), SizeText(entry.Size));
}

QString PartitionDisplayNameOfNtPath(const QString& ntPath) {
    std::string blockDevice;
    if (!ResolveDiskNtPath(ntPath.toStdU16String(), &blockDevice)) {
        return {};
    }
    // Example: the path resolves to "/dev/sdb2"; the first disk listing that partition lends its
    // model, backing file and length. When no disk lists it, the device name is returned alone.
    for (const BlockDisk& disk : ListDisks()) {
        for (const BlockPartition& partition : disk.partitions) {
            if (partition.devicePath == blockDevice) {
                return QStringLiteral("%1(磁盘 %2)")
                    .arg(Local(blockDevice), DiskDescription(disk.model, disk.backingFile, disk.length));
            }
        }
    }
    return Local(blockDevice);
}
