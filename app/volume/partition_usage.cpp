/*
 * Decides why a partition may not be encrypted. The constructor gathers, once, the devices of the
 * running system, the swap areas in use and the devices under the driver's volumes; Of then checks
 * sysfs and these sets in a fixed order and returns the first reason found.
 */
#include "app/volume/partition_usage.h"

#include <sys/stat.h>

#include <string_view>

#include "app/volume/folder_walk.h"
#include "platform/system/block_device_users.h"
#include "platform/system/disks.h"

namespace {

constexpr std::u16string_view kContainerPrefix = u"\\??\\";

// For a block device the number is the device the node stands for (st_rdev), otherwise the device
// the file lies on (st_dev). stat follows symbolic links here.
bool DeviceNumberOf(const std::string& path, bool wantBlockDevice, dev_t* device) {
    struct stat info{};
    if (stat(path.c_str(), &info) != 0 || (wantBlockDevice && !S_ISBLK(info.st_mode))) {
        return false;
    }
    *device = wantBlockDevice ? info.st_rdev : info.st_dev;
    return true;
}

}  // namespace

PartitionUsage::PartitionUsage(const std::string& namespaceRoot, const MountedVolumeList& volumes)
    : swap_(SwapBlockDevices()) {
    // Read once and used both for the system devices and to find the file system holding each
    // container.
    const std::vector<MountEntry> table = ReadMountTable();
    system_ = SystemBlockDevices(table, namespaceRoot);
    for (const MOUNTED_VOLUME& row : volumes) {
        const std::u16string backing = WireText(row.Volume.BackingPath).toStdU16String();
        dev_t device = 0;
        // A device volume adds its partition's number when its NT path resolves; it is never
        // examined as a container.
        if (row.Volume.DeviceBacked != 0) {
            std::string partition;
            if (ResolveDiskNtPath(backing, &partition) && DeviceNumberOf(partition, true, &device)) {
                volumes_.insert(device);
            }
            continue;
        }
        if (backing.rfind(kContainerPrefix, 0) != 0) {
            continue;
        }
        // mid drops the four prefix characters before the path is put into the locale's encoding.
        const std::string container = folder_walk::LocalPath(WireText(row.Volume.BackingPath).mid(kContainerPrefix.size()));
        // The file system holding the container, by the mount table (ntfs-3g and btrfs
        // show other numbers in stat) and by the file itself.
        if (const dev_t holding = BlockDeviceHoldingPath(table, container); holding != 0) {
            volumes_.insert(holding);
        }
        if (DeviceNumberOf(container, false, &device)) {
            volumes_.insert(device);
        }
    }
}

// The order settles overlaps: a partition that is both a system device and a swap area reports
// RunningSystem.
PartitionUse PartitionUsage::Of(dev_t blockDevice) const {
    const std::string sysfs = SysfsBlockFolder(blockDevice);
    // A device without a partition folder in sysfs, an unknown one included, is treated as a whole
    // disk and is therefore refused.
    if (!IsPartitionFolder(sysfs)) {
        return PartitionUse::WholeDisk;
    }
    if (system_.count(blockDevice) != 0) {
        return PartitionUse::RunningSystem;
    }
    if (swap_.count(blockDevice) != 0) {
        return PartitionUse::SwapArea;
    }
    if (HasHolders(sysfs)) {
        return PartitionUse::StackMember;
    }
    if (volumes_.count(blockDevice) != 0) {
        return PartitionUse::HoldsMountedVolume;
    }
    return PartitionUse::Free;
}

PartitionUse PartitionUsage::Of(const std::string& blockDevicePath) const {
    dev_t device = 0;
    // A path that cannot be examined or is no block device gives WholeDisk.
    return DeviceNumberOf(blockDevicePath, true, &device) ? Of(device) : PartitionUse::WholeDisk;
}
