/*
 * Runs the refusal checks in a fixed order and returns the first one's string id, so the rename
 * test, the only one that renames anything on disk, runs last.
 */
#include "app/ui/folder_checks.h"

#include "app/volume/driver_control.h"
#include "app/volume/folder_utilities.h"
#include "app/volume/volume_places.h"

namespace {

constexpr int kDriveRootLength = 3;

}  // namespace

int CheckFolderToEncrypt(const QString& path, const MountedVolumeList& mountedVolumes) {
    // For example, a three-character path such as "C:\" gives 108.
    if (path.size() <= kDriveRootLength) {
        return kStringChooseFolder;
    }
    if (IsVolumeRoot(path)) {
        return kStringFolderMounted;
    }
    if (!IsOutsideWindowsFolder(path)) {
        return kStringFolderInSystem;
    }
    if (!IsOutsideMountedVolumes(path, mountedVolumes)) {
        return kStringFolderEncrypted;
    }
    if (!CanRenameFolder(path)) {
        return kStringFolderNotWritable;
    }
    return 0;
}
