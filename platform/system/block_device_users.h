// What else on the machine uses a block device, so that overwriting it would harm the
// running system: the file systems of the installation, swap areas, and devices stacked
// on it (RAID arrays, LVM volumes, encrypted mappings).
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/mount_table.h"

// The block device a mount's file system lives on: the device its source names (ntfs-3g
// and btrfs show another number in the table), else 0 for a file system of no block device.
dev_t MountedBlockDevice(const MountEntry& entry);

// The block device whose file system holds path (absolute, free of links): the deepest
// mount at or above it, the later of two on one folder; 0 when that is no block device.
dev_t BlockDeviceHoldingPath(const std::vector<MountEntry>& table, const std::string& path);

// The block devices whose file systems hold the installation: mounted at or below a
// system directory (system_directories.h), or holding the namespace root. Drive roots
// below the namespace root hold volumes, and removable media mounted below /run/media
// belong to users: neither counts.
std::set<dev_t> SystemBlockDevices(const std::vector<MountEntry>& table, const std::string& namespaceRoot);

// The swap areas in /proc/swaps text: the number of each swap partition, and of the file
// system holding each swap file. Paths that no longer exist are passed over.
std::set<dev_t> SwapBlockDevicesIn(std::string_view procSwaps);
// The same for the swap areas in use now.
std::set<dev_t> SwapBlockDevices();

// The sysfs folder of a block device: /sys/dev/block/<major>:<minor> (below another
// folder for tests).
std::string SysfsBlockFolder(dev_t device, const std::string& sysDevBlock = "/sys/dev/block");

// Whether the sysfs folder is a partition's rather than a whole disk's.
bool IsPartitionFolder(const std::string& sysfsFolder);

// Whether another block device is stacked on this one or, for a partition, on its disk
// (a non-empty "holders" folder): it is then a member of an array, a volume group or an
// encrypted mapping, whose data the stack owns.
bool HasHolders(const std::string& sysfsFolder);
