// Linux has no volume lock: a file system is "locked" when all its mounts can be
// unmounted now. The mounts are unmounted one by one (not lazily), last mounted first;
// when one is busy the ones already gone are bound back from the busy one, which still
// holds the file system, at the same places and with the same read-only state. So a
// failed lock changes nothing a user can see, and no check-then-act race can leave a
// volume half dismounted.
#include "platform/system/volume_lock.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/kernel/mount_table.h"
#include "platform/system/volume_device.h"

namespace {

std::vector<MountEntry> MountsOfDevice(const std::string& blockDevice) {
    struct stat info {};
    if (stat(blockDevice.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) {
        return {};
    }
    std::vector<MountEntry> found;
    for (const MountEntry& entry : ReadMountTable()) {
        if (MountsBlockDevice(entry, info.st_rdev)) {
            found.push_back(entry);
        }
    }
    return found;
}

// Binds what was mounted at gone back, from survivor, which shows the same file system.
bool BindBack(const MountEntry& gone, const MountEntry& survivor) {
    if (!IsAtOrBelowPath(gone.root, survivor.root)) {
        return false;
    }
    std::string source = survivor.mountPoint;
    const std::string below = gone.root.substr(survivor.root == "/" ? 0 : survivor.root.size());
    if (below != "/" && !below.empty()) {
        source += (source == "/" ? "" : "/") + below.substr(below[0] == '/' ? 1 : 0);
    }
    if (mount(source.c_str(), gone.mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return false;
    }
    if (IsReadOnlyMount(gone)) {
        return mount(nullptr, gone.mountPoint.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    return true;
}

}  // namespace

VolumeLockResult LockAndDismountVolume(const std::string& root, char letter) {
    std::string blockDevice;
    if (!BlockDeviceOfDriveLetter(root, letter, &blockDevice)) {
        return VolumeLockResult::NotFound;
    }
    return DismountBlockDevice(blockDevice);
}

std::vector<std::string> MountPointsOfBlockDevice(const std::string& blockDevice) {
    std::vector<std::string> mountPoints;
    for (const MountEntry& entry : MountsOfDevice(blockDevice)) {
        mountPoints.push_back(entry.mountPoint);
    }
    return mountPoints;
}

VolumeLockResult DismountBlockDevice(const std::string& blockDevice) {
    const std::vector<MountEntry> mounts = MountsOfDevice(blockDevice);
    std::vector<MountEntry> unmounted;
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        if (umount2(it->mountPoint.c_str(), UMOUNT_NOFOLLOW) == 0) {
            unmounted.push_back(*it);
            continue;
        }
        const bool busy = errno == EBUSY;
        bool restored = true;
        // Put back in mount order, so that a mount inside another one finds its folder.
        for (auto back = unmounted.rbegin(); back != unmounted.rend(); ++back) {
            restored = BindBack(*back, *it) && restored;
        }
        if (!restored) {
            return VolumeLockResult::Failed;
        }
        return busy ? VolumeLockResult::AccessDenied : VolumeLockResult::Failed;
    }
    return VolumeLockResult::Dismounted;
}
