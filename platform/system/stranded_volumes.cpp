/*
 * Lists the driver's loop-backed disks whose file systems are still mounted. It walks the mount
 * table and keeps block-device mounts whose loop device's backing file is <canonical
 * root>/Device/Nimbrel/DiskN. It groups them by N, merging every mount of one disk into one entry
 * with its size and read-only state. DriveRootLetter works the other way, turning a mount point
 * back into a drive letter.
 */
#include "platform/system/stranded_volumes.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/posix/mount_table.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSectorBytes = 512;  // /sys/block sizes count 512-byte sectors

// The sysfs folder of a device by major:minor, e.g. device 7:3 gives /sys/dev/block/7:3.
std::string BlockDeviceFolder(dev_t device) {
    return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The N of a loop device attached to the disk file <disks>DiskN; false for any other
// block device.
bool DiskNumberOf(dev_t device, const std::string& disks, unsigned* number) {
    // Only loop devices have loop/backing_file; for any other device the open fails, getline fails
    // and the device is skipped.
    std::ifstream file(BlockDeviceFolder(device) + "/loop/backing_file");
    std::string backing;
    if (!std::getline(file, backing)) {
        return false;
    }
    // The disk file of a door that is gone may be shown as deleted.
    constexpr std::string_view kDeleted = " (deleted)";
    if (backing.ends_with(kDeleted)) {
        backing.resize(backing.size() - kDeleted.size());
    }
    const std::string prefix = disks + "Disk";
    // At least one character must follow "Disk", so a bare "<disks>Disk" is refused.
    if (!backing.starts_with(prefix) || backing.size() == prefix.size()) {
        return false;
    }
    const char* first = backing.data() + prefix.size();
    const char* last = backing.data() + backing.size();
    // from_chars must take every remaining character as digits: "Disk12" gives 12, while
    // "Disk12.img" or an out-of-range number gives false.
    const auto [end, error] = std::from_chars(first, last, *number);
    return error == std::errc() && end == last;
}

uint64_t BlockDeviceSize(dev_t device) {
    std::ifstream file(BlockDeviceFolder(device) + "/size");
    uint64_t sectors = 0;
    // Sectors times 512, e.g. 2048 sectors give 1,048,576 bytes; an unreadable size gives 0.
    return file >> sectors ? sectors * kSectorBytes : 0;
}

std::string CanonicalRoot(const std::string& root) {
    std::error_code failure;
    const fs::path canonical = fs::weakly_canonical(root, failure);
    // Falls back to root unchanged when resolving fails, so the prefix is still built.
    return failure || canonical.empty() ? root : canonical.string();
}

}  // namespace

std::vector<StrandedVolume> FindStrandedVolumes(const std::string& root) {
    // The loop driver names the file it was attached to by its real path.
    const std::string disks = CanonicalRoot(root) + "/Device/Nimbrel/";
    // Keyed by N, so a drive root and its bind mounts of one disk merge, and the output comes out
    // in ascending N.
    std::map<unsigned, StrandedVolume> volumes;
    for (const MountEntry& mount : ReadMountTable()) {
        if (!IsBlockDeviceMount(mount)) {
            continue;
        }
        const dev_t device = MountBlockDevice(mount);
        unsigned number = 0;
        if (!DiskNumberOf(device, disks, &number)) {
            continue;
        }
        StrandedVolume& volume = volumes[number];
        // The first mount seen for a disk fills in its number and size; later mounts only add
        // places.
        if (volume.mountPoints.empty()) {
            volume.deviceNumber = number;
            volume.size = BlockDeviceSize(device);
        }
        // A disk counts as read-only when any one of its mounts is.
        volume.readOnly = volume.readOnly || IsReadOnlyMount(mount);
        volume.mountPoints.push_back(mount.mountPoint);
    }
    std::vector<StrandedVolume> found;
    for (auto& [number, volume] : volumes) {
        found.push_back(std::move(volume));
    }
    return found;
}

char DriveRootLetter(const std::string& root, const std::string& mountPoint) {
    // Tries root as given, then its canonical spelling, since a mount point may be recorded under
    // either.
    for (const std::string& base : {root, CanonicalRoot(root)}) {
        const std::string drives = base + "/drives/";
        // Exactly one character must follow "/drives/": with root "/r", "/r/drives/E" gives 'E',
        // and "/r/drives/e" gives 0.
        if (mountPoint.size() == drives.size() + 1 && mountPoint.starts_with(drives)) {
            const char letter = mountPoint.back();
            return letter >= 'A' && letter <= 'Z' ? letter : 0;
        }
    }
    return 0;
}
