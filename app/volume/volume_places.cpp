/*
 * Tells where volumes are reached by turning display paths into local ones
 * (folder_walk::LocalPath) and asking the platform's volume paths, mount table, mount points and
 * shell links. A driver volume is matched by block device number. VolumeBlockDevice gives the
 * number behind a volume device. The number found at a place comes from the mount entry at a path,
 * or from a stat of the block device a drive letter names. Drive letters are checked to lie in 'A'
 * to 'Z' before they reach the platform, and NamespaceRoot is passed wherever a volume device or
 * drive letter is resolved.
 */
#include "app/volume/volume_places.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/volume/folder_walk.h"
#include "platform/posix/mount_table.h"
#include "platform/system/device_handle.h"
#include "platform/system/logical_drives.h"
#include "platform/system/own_volumes.h"
#include "platform/system/shell_links.h"
#include "platform/system/system_directories.h"
#include "platform/system/volume_device.h"
#include "platform/system/volume_mount_points.h"
#include "platform/system/volume_paths.h"

using folder_walk::DisplayPath;
using folder_walk::LocalPath;

namespace {

// The block device number of what is mounted on path; false when nothing is.
bool MountedDeviceAt(const QString& path, dev_t* device) {
    MountEntry entry;
    // An empty path is refused before the mount table is consulted, so it never counts as mounted.
    if (path.isEmpty() || !MountAtPath(LocalPath(path), &entry)) {
        return false;
    }
    *device = MountBlockDevice(entry);
    return true;
}

}  // namespace

bool IsVolumeRoot(const QString& path) {
    const std::string local = LocalPath(path);
    std::string mountPoint;
    // The path is a root only when it, resolved, equals the mount point GetVolumePathName reports
    // for it. For example, a folder inside a mounted volume yields that volume's mount point and
    // so is not itself a root.
    if (local.empty() || !GetVolumePathName(local, &mountPoint)) {
        return false;
    }
    // A path that does not exist cannot be a root; its nearest folder may be one.
    std::error_code failure;
    // The error_code overload reports a missing path or a broken link through failure instead of
    // throwing, and the result is then false.
    const std::filesystem::path resolved = std::filesystem::canonical(local, failure);
    return !failure && resolved.string() == mountPoint;
}

bool IsOutsideWindowsFolder(const QString& path) {
    return !IsInsideSystemDirectory(LocalPath(path), NamespaceRoot());
}

bool CreateShortcut(const QString& shortcutFile, const QString& target, const QString& /*iconFile*/) {
    // The global-scope call picks the platform overload taking local paths, not this QString
    // function.
    return ::CreateShortcut(LocalPath(shortcutFile), LocalPath(target));
}

bool ResolveShortcut(const QString& shortcutFile, QString* target) {
    std::string text;
    // On failure *target is left as the caller had it.
    if (!::ResolveShortcut(LocalPath(shortcutFile), &text)) {
        return false;
    }
    *target = DisplayPath(text);
    return true;
}

bool GetPartitionSpace(const QString& path, uint64_t* total, uint64_t* freeToCaller, QString* fileSystemName) {
    std::string mountPoint;
    std::string name;
    uint64_t available = 0;
    uint64_t size = 0;
    uint64_t allFree = 0;
    // All three reads must succeed; the outputs are written only afterwards, so a failed call
    // changes none of them.
    if (!GetVolumePathName(LocalPath(path), &mountPoint) || !GetVolumeFileSystemName(mountPoint, &name) ||
        !GetDiskFreeSpaceEx(mountPoint, &available, &size, &allFree)) {
        return false;
    }
    *total = size;
    *freeToCaller = available;
    *fileSystemName = QString::fromStdString(name);
    return true;
}

bool SetMountPoint(uint8_t letter, const QString& folder) {
    return letter >= 'A' && letter <= 'Z' &&
           SetVolumeMountPoint(NamespaceRoot(), LocalPath(folder), static_cast<char>(letter));
}

bool DeleteMountPoint(const QString& folder) { return DeleteVolumeMountPoint(LocalPath(folder)); }

bool IsVolumeMountedOn(uint16_t device, const QString& path) {
    dev_t volume = 0;
    dev_t mounted = 0;
    // Both device numbers must be found before they are compared, so a path with nothing mounted
    // gives false instead of matching a default value.
    return VolumeBlockDevice(NamespaceRoot(), device, &volume) && MountedDeviceAt(path, &mounted) &&
           mounted == volume;
}

bool DriveLetterLeadsTo(uint8_t letter, uint16_t device) {
    dev_t volume = 0;
    std::string blockDevice;
    struct stat info {};
    // The letter's block device must exist and be a block special file, and the device it stands
    // for (st_rdev) must equal the volume's number.
    return letter >= 'A' && letter <= 'Z' && VolumeBlockDevice(NamespaceRoot(), device, &volume) &&
           BlockDeviceOfDriveLetter(NamespaceRoot(), static_cast<char>(letter), &blockDevice) &&
           stat(blockDevice.c_str(), &info) == 0 && S_ISBLK(info.st_mode) && info.st_rdev == volume;
}

uint8_t DriveLetterOfVolume(uint16_t device) {
    // Letters are tried in the order DefinedDriveLetters returns them, and the first that leads to
    // the device wins. 0 cannot be a letter in 'A' to 'Z', so it marks "none".
    for (const char letter : DefinedDriveLetters(NamespaceRoot())) {
        if (DriveLetterLeadsTo(static_cast<uint8_t>(letter), device)) {
            return static_cast<uint8_t>(letter);
        }
    }
    return 0;
}

bool DeleteStaleMountPoint(const QString& folder, const MountedVolumeList& served) {
    const std::string root = NamespaceRoot();
    // Device numbers of the volumes still served; a volume whose number cannot be resolved adds
    // nothing.
    std::set<dev_t> live;
    for (const MOUNTED_VOLUME& volume : served) {
        dev_t device = 0;
        if (VolumeBlockDevice(root, volume.DeviceNumber, &device)) {
            live.insert(device);
        }
    }
    // Leftovers may lie on one another; each goes while it is ours and dead.
    MountEntry entry;
    while (!folder.isEmpty() && MountAtPath(LocalPath(folder), &entry)) {
        const dev_t mounted = MountBlockDevice(entry);
        // The loop stops at the first mount that must stay: one still serving a volume, one not on
        // the driver's own loop device, or one umount2 will not remove. UMOUNT_NOFOLLOW keeps
        // umount2 from following a symbolic link at the mount point.
        if (live.count(mounted) != 0 || !IsOwnLoopDevice(root, mounted) ||
            umount2(entry.mountPoint.c_str(), UMOUNT_NOFOLLOW) != 0) {
            return false;
        }
    }
    // This is reached when no mount remains at folder, or at once when folder is empty.
    return true;
}
