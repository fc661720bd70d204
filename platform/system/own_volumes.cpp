/*
 * Tells whether a block device belongs to the driver's own volumes and whether it is still held.
 * VolumeBlockDevice follows <root>/loop/DiskN to a loop device number. IsOwnLoopDevice reads that
 * device's backing file from sysfs and checks that it lies under <root>/Device/Nimbrel.
 * IsBlockDeviceReleased tries an exclusive open.
 */
#include "platform/system/own_volumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/posix/unique_fd.h"

namespace fs = std::filesystem;

bool VolumeBlockDevice(const std::string& root, unsigned number, dev_t* device) {
    struct stat info {};
    const std::string link = root + "/loop/Disk" + std::to_string(number);
    // stat follows the link, so a dangling link or a non-block target reads as no device.
    if (stat(link.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) {
        return false;
    }
    *device = info.st_rdev;
    return true;
}

bool IsOwnLoopDevice(const std::string& root, dev_t device) {
    // The loop driver names the file it reads; ours are the disk files of the FUSE door.
    const std::string sysfs = "/sys/dev/block/" + std::to_string(major(device)) + ":" +
                              std::to_string(minor(device)) + "/loop/backing_file";
    std::ifstream file(sysfs);
    std::string backing;
    if (!std::getline(file, backing)) {
        return false;
    }
    std::error_code failure;
    // Canonicalising lets a root given through symbolic links or "." parts still compare as a
    // plain prefix.
    const fs::path rootPath = fs::weakly_canonical(root, failure);
    if (failure || rootPath.empty()) {
        return false;
    }
    const std::string disks = (rootPath / "Device" / "Nimbrel").string() + "/";
    // The trailing "/" keeps a sibling folder such as "NimbrelX" from matching.
    return backing.rfind(disks, 0) == 0;
}

bool IsBlockDeviceReleased(const std::string& blockDevice) {
    const UniqueFd exclusive(open(blockDevice.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC | O_NOCTTY));
    // UniqueFd closes the descriptor at once. Any failure other than EBUSY also counts as
    // released.
    return exclusive || errno != EBUSY;
}
