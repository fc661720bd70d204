// Linux has no volume lock: a file system is "locked" when all its mounts can be
// unmounted now and nothing else holds it. The mounts are unmounted one by one (not
// lazily), last mounted first; when one is busy the ones already gone are bound back
// from the busy one, which still holds the file system, at the same places and with
// the same read-only state. Another file system mounted on one of them makes the volume
// busy before anything is touched: an unmount by path would take that one instead.
// A mount kept in another mount namespace (a service or a container started while the
// volume was mounted) still holds the file system after ours are gone: then the block
// device does not open exclusively, and the mounts are put back from a fresh mount of
// that same, still living, file system. So a failed lock changes nothing a user can
// see, and no check-then-act race can leave a volume half dismounted.
#include "platform/system/volume_lock.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <vector>

#include "platform/posix/mount_table.h"
#include "platform/system/device_handle.h"
#include "platform/system/drive_roots.h"
#include "platform/system/folder_bind_mount.h"
#include "platform/system/own_volumes.h"
#include "platform/system/volume_device.h"

namespace {

std::vector<MountEntry> MountsOf(const std::vector<MountEntry>& table, dev_t device) {
    std::vector<MountEntry> found;
    for (const MountEntry& entry : table) {
        if (MountShowsDevice(entry, device)) {
            found.push_back(entry);
        }
    }
    return found;
}

// The mounts of the file system on blockDevice, in mount order, from table.
bool MountsOfBlockDevice(const std::vector<MountEntry>& table, const std::string& blockDevice, dev_t* device,
                         std::vector<MountEntry>* mounts) {
    struct stat info {};
    if (stat(blockDevice.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) {
        return false;
    }
    *device = info.st_rdev;
    *mounts = MountsOf(table, info.st_rdev);
    return true;
}

// Whether another file system is mounted on top of one of the mounts or inside it.
bool HasOtherFileSystemOn(const std::vector<MountEntry>& table, const std::vector<MountEntry>& mounts,
                          dev_t device) {
    return std::any_of(table.begin(), table.end(), [&](const MountEntry& entry) {
        return !MountShowsDevice(entry, device) &&
               std::any_of(mounts.begin(), mounts.end(),
                           [&](const MountEntry& mount) { return entry.parentId == mount.id; });
    });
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
    // The mount point may lie in a folder its owner can change meanwhile: bound onto the
    // folder itself, read-only from the start when it was.
    return BindMountOntoFolder(source, gone.mountPoint, {false, IsReadOnlyMount(gone), true});
}

// Puts back the mounts in unmounted (newest first) from survivor, in mount order, so
// that a mount inside another one finds its folder.
bool BindAllBack(const std::vector<MountEntry>& unmounted, const MountEntry& survivor) {
    bool restored = true;
    for (auto back = unmounted.rbegin(); back != unmounted.rend(); ++back) {
        restored = BindBack(*back, survivor) && restored;
    }
    return restored;
}

// Mounts the file system on blockDevice again where gone was. It is mounted first on a
// fresh folder of root's own and bound from there onto gone's folder, which its owner
// may change meanwhile (see folder_bind_mount.h); the first mount then goes, the bound
// one keeps the file system.
bool MountAgainWhereItWas(const std::string& blockDevice, const MountEntry& gone) {
    std::string staging = NamespaceRoot() + "/remount-XXXXXX";
    if (mkdtemp(staging.data()) == nullptr) {
        return false;
    }
    bool bound = false;
    if (MountFileSystemAgain(blockDevice, gone.fileSystem, staging)) {
        bound = BindMountOntoFolder(staging, gone.mountPoint, {false, IsReadOnlyMount(gone), true});
        umount2(staging.c_str(), MNT_DETACH);
    }
    rmdir(staging.c_str());
    return bound;
}

// Every mount of the file system is gone here but it lives on elsewhere: the oldest
// mount is made again from the block device (which shares the living file system),
// the others are bound back from it.
bool MountAllBack(const std::string& blockDevice, std::vector<MountEntry> unmounted) {
    if (unmounted.empty()) {
        return true;  // nothing of ours was taken down
    }
    const MountEntry oldest = unmounted.back();
    unmounted.pop_back();
    if (oldest.root != "/" || !MountAgainWhereItWas(blockDevice, oldest)) {
        return false;
    }
    return BindAllBack(unmounted, oldest);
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
    dev_t device = 0;
    std::vector<MountEntry> mounts;
    std::vector<std::string> mountPoints;
    if (MountsOfBlockDevice(ReadMountTable(), blockDevice, &device, &mounts)) {
        for (const MountEntry& entry : mounts) {
            mountPoints.push_back(entry.mountPoint);
        }
    }
    return mountPoints;
}

VolumeLockResult DismountBlockDevice(const std::string& blockDevice) {
    const std::vector<MountEntry> table = ReadMountTable();
    dev_t device = 0;
    std::vector<MountEntry> mounts;
    if (!MountsOfBlockDevice(table, blockDevice, &device, &mounts)) {
        return VolumeLockResult::NotFound;
    }
    // An unmount by path would take the file system on top instead of ours; one inside
    // keeps ours busy anyway.
    if (HasOtherFileSystemOn(table, mounts, device)) {
        return VolumeLockResult::AccessDenied;
    }
    std::vector<MountEntry> unmounted;
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        if (umount2(it->mountPoint.c_str(), UMOUNT_NOFOLLOW) == 0) {
            unmounted.push_back(*it);
            continue;
        }
        const bool busy = errno == EBUSY;
        if (!BindAllBack(unmounted, *it)) {
            return VolumeLockResult::Failed;
        }
        return busy ? VolumeLockResult::AccessDenied : VolumeLockResult::Failed;
    }
    if (!IsBlockDeviceReleased(blockDevice)) {
        return MountAllBack(blockDevice, std::move(unmounted)) ? VolumeLockResult::AccessDenied
                                                               : VolumeLockResult::Failed;
    }
    return VolumeLockResult::Dismounted;
}
