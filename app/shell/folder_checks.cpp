/*
 * Runs the encryption checks on a picked folder in a fixed order and returns the string id of the
 * first refusal, or 0. The order is a length test on the raw path, then link resolution, then the
 * shared refusals on the real path, then a rename test.
 */
#include "app/shell/folder_checks.h"

#include "app/volume/folder_utilities.h"
#include "app/workflows/folder/folder_refusals.h"

namespace {

constexpr int kDriveRootLength = 3;

}  // namespace

int CheckFolderToEncrypt(const QString& path, const MountedVolumeList& mountedVolumes, QString* details) {
    if (details != nullptr) {
        details->clear();
    }
    // The test is on the raw text: "/ab" (3 characters) is refused, while "/abc" goes on.
    if (path.size() <= kDriveRootLength) {
        return kStringChooseFolder;
    }
    // Every check is asked of the folder the path leads to, links resolved.
    const QString realPath = RealFolderPath(path);
    if (realPath.isEmpty()) {
        return kStringFolderNotWritable;
    }
    // The refusal tests true when it refuses, and its details are copied only when the caller
    // passed somewhere to put them.
    if (const FolderRefusal refusal = RefuseFolder(realPath, mountedVolumes)) {
        if (details != nullptr) {
            *details = refusal.details;
        }
        return refusal.stringId;
    }
    if (!CanRenameFolder(realPath)) {
        return kStringFolderNotWritable;
    }
    return 0;
}
