/*
 * Finds the block devices the running system depends on. Mount entries become device numbers by
 * stat-ing their sources, and the deepest matching mount point decides which entry holds a path.
 * Swap areas come from /proc/swaps text, with each path stat-ed. Stacked devices show up in the
 * holders folders under sysfs.
 */
#include "platform/system/block_device_users.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/system/system_directories.h"

namespace fs = std::filesystem;

namespace {

// Fails for a path that cannot be stat-ed or is not a block special file; on success *device gets
// st_rdev, the number of the device the node names.
bool IsBlockDevicePath(const std::string& path, dev_t* device) {
    struct stat info{};
    if (stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) {
        return false;
    }
    *device = info.st_rdev;
    return true;
}

// False both when the folder is missing or unreadable and when it is empty.
bool FolderHasEntries(const fs::path& folder) {
    std::error_code failure;
    fs::directory_iterator entries(folder, failure);
    return !failure && entries != fs::directory_iterator();
}

}  // namespace

dev_t MountedBlockDevice(const MountEntry& entry) {
    dev_t device = 0;
    if (!IsBlockDeviceMount(entry) || !IsBlockDevicePath(entry.source, &device)) {
        return 0;
    }
    return device;
}

dev_t BlockDeviceHoldingPath(const std::vector<MountEntry>& table, const std::string& path) {
    const MountEntry* holding = nullptr;
    for (const MountEntry& entry : table) {
        // Using >= lets a later entry on the same mount point replace an earlier one. For /home/a
        // with entries / and /home, /home (5 characters) beats / (1).
        if (IsAtOrBelowPath(path, entry.mountPoint) &&
            (holding == nullptr || entry.mountPoint.size() >= holding->mountPoint.size())) {
            holding = &entry;
        }
    }
    // Only the chosen entry is checked, so 0 comes back even when a shallower mount sits on a
    // block device.
    return holding != nullptr ? MountedBlockDevice(*holding) : 0;
}

std::set<dev_t> SystemBlockDevices(const std::vector<MountEntry>& table, const std::string& namespaceRoot) {
    std::error_code failure;
    std::string root = fs::weakly_canonical(namespaceRoot, failure).string();
    // If canonicalising fails or gives nothing, the root is compared as given.
    if (failure || root.empty()) {
        root = namespaceRoot;
    }
    std::set<dev_t> devices;
    if (const dev_t holdingRoot = BlockDeviceHoldingPath(table, root); holdingRoot != 0) {
        devices.insert(holdingRoot);
    }
    for (const MountEntry& entry : table) {
        const dev_t device = MountedBlockDevice(entry);
        // Mounts at the root itself are skipped here too; the device holding the root was added
        // just above.
        if (device == 0 || IsAtOrBelowPath(entry.mountPoint, root) || IsAtOrBelowPath(entry.mountPoint, "/run/media")) {
            continue;
        }
        if (IsSystemPath(entry.mountPoint, root)) {
            devices.insert(device);
        }
    }
    return devices;
}

std::set<dev_t> SwapBlockDevicesIn(std::string_view procSwaps) {
    // Filename Type Size Used Priority, after a title line; paths escape blanks as \040.
    std::set<dev_t> devices;
    std::istringstream lines{std::string(procSwaps)};
    std::string line;
    // Drops the title line; empty text gives an empty set.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string escaped;
        if (!(fields >> escaped)) {
            continue;
        }
        const std::string path = UnescapeMountField(escaped);
        struct stat info{};
        if (stat(path.c_str(), &info) != 0) {
            continue;
        }
        // A swap partition is a block special file and gives its own number; a swap file gives
        // st_dev, its file system's device.
        devices.insert(S_ISBLK(info.st_mode) ? info.st_rdev : info.st_dev);
    }
    return devices;
}

std::set<dev_t> SwapBlockDevices() {
    std::ifstream file("/proc/swaps");
    return SwapBlockDevicesIn(std::string{std::istreambuf_iterator<char>(file), {}});
}

std::string SysfsBlockFolder(dev_t device, const std::string& sysDevBlock) {
    // Device 8:1 gives /sys/dev/block/8:1.
    return sysDevBlock + "/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

bool IsPartitionFolder(const std::string& sysfsFolder) {
    std::error_code failure;
    return fs::exists(fs::path(sysfsFolder) / "partition", failure);
}

bool HasHolders(const std::string& sysfsFolder) {
    if (FolderHasEntries(fs::path(sysfsFolder) / "holders")) {
        return true;
    }
    if (!IsPartitionFolder(sysfsFolder)) {
        return false;
    }
    // A partition's folder lies in its disk's.
    std::error_code failure;
    // Resolving the link gives the real sysfs folder, whose parent is the disk's; a failure counts
    // as no holders.
    const fs::path disk = fs::canonical(sysfsFolder, failure).parent_path();
    return !failure && FolderHasEntries(disk / "holders");
}
