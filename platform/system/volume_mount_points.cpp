#include "platform/system/volume_mount_points.h"

#include <sys/mount.h>

#include <filesystem>

#include "platform/posix/mount_table.h"
#include "platform/system/drive_roots.h"
#include "platform/system/folder_bind_mount.h"

namespace fs = std::filesystem;

namespace {

// The folder as the mount table writes it: absolute, with the links above it resolved.
// A link standing at the folder's own name is never followed: whoever may write the
// parent folder could point it anywhere, and root would mount there.
bool CanonicalFolder(const std::string& folder, std::string* canonical) {
    fs::path path = fs::path(folder).lexically_normal();
    if (!path.is_absolute()) return false;
    if (!path.has_filename()) path = path.parent_path();  // a trailing slash
    if (!path.has_filename()) return false;               // "/"
    std::error_code failure;
    const fs::path parent = fs::canonical(path.parent_path(), failure);
    if (failure) return false;
    const fs::path resolved = parent / path.filename();
    const fs::file_status status = fs::symlink_status(resolved, failure);
    if (failure || !fs::is_directory(status)) return false;
    *canonical = resolved.string();
    return true;
}

bool IsMountPoint(const std::string& path) {
    for (const MountEntry& entry : ReadMountTable()) {
        if (entry.mountPoint == path) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool SetVolumeMountPoint(const std::string& root, const std::string& folder, char letter) {
    std::string target;
    if (!CanonicalFolder(folder, &target) || IsMountPoint(target)) {
        return false;
    }
    std::string driveRoot;
    if (!DriveRootPath(root, letter, true, &driveRoot)) {
        return false;
    }
    // The folder's owner may change its path while this runs: the mount goes onto the
    // folder checked, and only where target says (see folder_bind_mount.h).
    return BindMountOntoFolder(driveRoot, target);
}

bool DeleteVolumeMountPoint(const std::string& folder) {
    std::string target;
    if (!CanonicalFolder(folder, &target) || target == "/" || !IsMountPoint(target)) {
        return false;
    }
    return umount2(target.c_str(), UMOUNT_NOFOLLOW) == 0;
}
