/*
 * Builds the texts the device procedures show about a partition: its label, why it is refused,
 * that it is in use or has moved, and header or format failures. RefusalToEncrypt resolves the NT
 * path and asks PartitionUsage, given the driver's volume list, what the block device holds.
 * IdentityOfPartition and StillTheChosenPartition compare the identity the path leads to now with
 * the one taken when the partition was chosen.
 */
#include "app/workflows/device/partition_refusals.h"

#include <QFile>

#include "app/workflows/common/path_users_text.h"
#include "platform/system/device_handle.h"
#include "platform/system/disks.h"
#include "res/string_table.h"

QString DeviceLabelOf(uint8_t ownLetter, const QString& devicePath) {
    // For example, letter 'E' with \Device\Harddisk1\Partition2 gives "[E:]
    // \Device\Harddisk1\Partition2".
    if (ownLetter == 0) {
        return devicePath;
    }
    return QStringLiteral("[%1:] %2").arg(QChar(ownLetter), devicePath);
}

QString PartitionRefusalText(PartitionUse use, const QString& label) {
    switch (use) {
    case PartitionUse::WholeDisk:
        return QStringLiteral("设备 %1 不是分区:只加密分区,从不写入整个磁盘").arg(label);
    case PartitionUse::RunningSystem:
        return QStringLiteral("设备 %1 上有正在运行的系统,不能加密").arg(label);
    case PartitionUse::SwapArea:
        return QStringLiteral("设备 %1 上有正在使用的交换空间,不能加密").arg(label);
    case PartitionUse::StackMember:
        return QStringLiteral("设备 %1 属于 RAID、LVM 或加密映射,不能加密").arg(label);
    case PartitionUse::HoldsMountedVolume:
        return QStringLiteral("设备 %1 上有已加载的加密卷,请先卸载").arg(label);
    // Free has no refusal: it gets the empty string, as any value not listed here does.
    case PartitionUse::Free:
        break;
    }
    return {};
}

QString PartitionInUseText(const std::vector<std::string>& mountPoints) {
    QString text = LoadResString(kStringVolumeInUse);
    QStringList users;
    for (const std::string& mountPoint : mountPoints) {
        const QString place = QFile::decodeName(mountPoint.c_str());
        text += QStringLiteral("\n  ") + place;
        if (const QString programs = PathUsersText(place); !programs.isEmpty()) {
            // The programs are gathered line by line, so that the same program found under two
            // mount points is listed once.
            users << programs.split(u'\n');
        }
    }
    // Then the programs that hold it, which the user is asked to quit; a namespace that
    // keeps the file system is named once, not for each of its mount points here.
    users.removeDuplicates();
    if (!users.isEmpty()) {
        text += u'\n' + users.join(u'\n');
    }
    return text;
}

QString RefusalToEncrypt(CDriverControl& driver, const QString& devicePath, const QString& label) {
    std::string blockDevice;
    if (!ResolveDiskNtPath(devicePath.toStdU16String(), &blockDevice)) {
        // A path that names no block device is refused rather than treated as free.
        return LoadResString(kStringCreateContainerFailed);
    }
    MountedVolumeList volumes;
    // The driver's mounted volumes go to PartitionUsage along with the namespace root.
    driver.GetVolumeList(&volumes);
    const PartitionUse use = PartitionUsage(NamespaceRoot(), volumes).Of(blockDevice);
    return use == PartitionUse::Free ? QString() : PartitionRefusalText(use, label);
}

PartitionIdentity IdentityOfPartition(const QString& devicePath) {
    PartitionIdentity identity;
    std::string blockDevice;
    if (!ResolveDiskNtPath(devicePath.toStdU16String(), &blockDevice) || !IdentifyBlockDevice(blockDevice, &identity)) {
        // Either step failing gives a default identity, which counts as unknown.
        return {};
    }
    return identity;
}

bool StillTheChosenPartition(const QString& devicePath, const PartitionIdentity& chosen) {
    // An unknown chosen identity never matches, so a caller without one always gets false.
    return chosen.known() && IdentityOfPartition(devicePath) == chosen;
}

QString PartitionMovedText(const QString& name, bool mounting) {
    // The second argument says what was not done: nothing mounted when mounting, nothing written
    // otherwise.
    return QStringLiteral("设备 %1 已不是选择时的那个分区:它的编号现在指向别的设备,或者设备已被拔出。%2请重新选择设备。")
        .arg(name, mounting ? QStringLiteral("没有加载任何设备,") : QStringLiteral("什么都没有写入,"));
}

QString DeviceHeaderFailedText(const QString& name) {
    return QStringLiteral("无法在设备 %1 的开头写入动态加密信息").arg(name);
}

QString DeviceFormatFailedText(const QString& name) {
    return QStringLiteral("格式化设备 %1 上的加密卷失败").arg(name);
}
