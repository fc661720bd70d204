#include "app/workflows/folder/folder_refusals.h"

#include <pwd.h>

#include <QFile>
#include <QFileInfo>
#include <cstdlib>

#include "app/volume/driver_control.h"
#include "app/volume/folder_walk.h"
#include "app/volume/volume_places.h"
#include "app/workflows/common/path_users_text.h"
#include "platform/posix/mount_table.h"
#include "res/string_table.h"

namespace {

constexpr int kDriveRootLength = 3;
// Above the programs that use a folder refused with 110.
const char16_t kFolderUsersText[] = u"以下程序正在使用这个文件夹,请先退出它们再加密:";

using folder_walk::LocalPath;

// True when the folder holds users' home folders (/home itself, or any folder a home
// folder lies below) or is root's home: renaming it aside would take every user's
// files, or root's, away from under them. A user's own home folder is allowed.
bool HoldsHomeFolders(const QString& realPath) {
    if (realPath == QStringLiteral("/home") || realPath == QStringLiteral("/root")) {
        return true;
    }
    const std::string folder = LocalPath(realPath);
    bool holds = false;
    setpwent();
    while (const passwd* user = getpwent()) {
        if (user->pw_dir == nullptr || user->pw_dir[0] != '/') continue;
        char* real = realpath(user->pw_dir, nullptr);
        const std::string home = real != nullptr ? real : user->pw_dir;
        std::free(real);
        if ((home != folder && IsAtOrBelowPath(home, folder)) || (home == folder && user->pw_uid == 0)) {
            holds = true;
            break;
        }
    }
    endpwent();
    return holds;
}

}  // namespace

QString PathTooLongText(const QString& path, int limit) {
    return QStringLiteral("路径有 %1 个字符,最多 %2 个:%3").arg(path.size()).arg(limit).arg(path);
}

QString FolderUsersDetails(const std::vector<PathUser>& users) {
    if (users.empty()) {
        return {};
    }
    return QString::fromUtf16(kFolderUsersText) + u'\n' + PathUsersText(users);
}

QString RealFolderPath(const QString& folder) {
    if (folder.isEmpty()) {
        return {};
    }
    const QFileInfo info(folder);
    const QString real = info.canonicalFilePath();
    return !real.isEmpty() && QFileInfo(real).isDir() ? real : QString();
}

bool IsRealFolderPath(const QString& path) { return !path.isEmpty() && RealFolderPath(path) == path; }

bool HasMountPointBelow(const QString& realPath) {
    const std::string folder = LocalPath(realPath);
    for (const MountEntry& entry : ReadMountTable()) {
        if (entry.mountPoint != folder && IsAtOrBelowPath(entry.mountPoint, folder)) {
            return true;
        }
    }
    return false;
}

FolderRefusal RefuseFolder(const QString& realPath, const MountedVolumeList& mountedVolumes) {
    if (realPath.size() <= kDriveRootLength) {
        return {kStringChooseFolder, {}};
    }
    // Moving the files would empty another file system into the volume, and the
    // volume mounted on the folder would hide the mounts below it.
    if (IsVolumeRoot(realPath) || HasMountPointBelow(realPath)) {
        return {kStringFolderMounted, {}};
    }
    if (!IsOutsideWindowsFolder(realPath) || HoldsHomeFolders(realPath)) {
        return {kStringFolderInSystem, {}};
    }
    if (!IsOutsideMountedVolumes(realPath, mountedVolumes)) {
        return {kStringFolderEncrypted, {}};
    }
    // A path that does not fit the request would have to be cut, and a cut path names
    // another folder.
    if (realPath.size() > kFolderPathLimit) {
        return {kStringContainerPathLong, PathTooLongText(realPath, kFolderPathLimit)};
    }
    // A program working in the folder would go on writing into the renamed folder while
    // its files move away, or would find an empty volume where its files were.
    if (const QString users = FolderUsersDetails(ProcessesUsingTree(LocalPath(realPath))); !users.isEmpty()) {
        return {kStringFolderNotWritable, users};
    }
    return {};
}

void ShowRefusal(IWorkflowUser& user, const FolderRefusal& refusal) {
    if (refusal.details.isEmpty()) {
        user.ShowMessage(refusal.stringId);
    } else {
        user.ShowText(MessageWithDetails(refusal.stringId, refusal.details));
    }
}
