// Why a folder must not be encrypted, decided before anything changes. The folder
// picker and the encryption procedure ask the same questions, always of the folder's
// real path, so that a symbolic link cannot send a check to one place and the
// procedure to another.
#pragma once

#include <QString>

#include <vector>

#include "app/volume/mounted_volume.h"
#include "app/workflows/common/workflow_user.h"
#include "platform/system/path_users.h"

// The longest folder path the mount request and the volume information record carry
// whole (their fields hold 256 UTF-16 units with a terminator), and the longest
// container path, which travels with the prefix "\??\".
inline constexpr int kFolderPathLimit = 255;
inline constexpr int kMountedContainerPathLimit = 251;

struct FolderRefusal {
    int stringId = 0;  // 0: no refusal
    QString details;   // lines under the message: which processes use the folder

    explicit operator bool() const { return stringId != 0; }
};

// The folder as the system finds it: absolute, with every symbolic link, "." and ".."
// resolved; empty when it does not exist or is not a folder.
QString RealFolderPath(const QString& folder);

// True when path is still a folder's real path: none of the folders above it has been
// replaced by a symbolic link since it was resolved.
bool IsRealFolderPath(const QString& path);

// True when a file system is mounted anywhere below realPath (not on it).
bool HasMountPointBelow(const QString& realPath);

// The refusals of a folder's real path, the first that applies in this order:
//   108  a path of at most 3 characters
//   109  the root of a volume or a mount point, or a mount point anywhere below it
//   106  inside the system's own folders, or holding users' home folders (/home
//        itself, a folder a home lies below) or root's home
//   107  inside a volume of mountedVolumes (already encrypted)
//   112  a path longer than kFolderPathLimit (details say so)
//   110  a process uses the folder or something in it (details: a line that says so,
//        then one line for each process)
FolderRefusal RefuseFolder(const QString& realPath, const MountedVolumeList& mountedVolumes);

// The details of a folder that processes use: a line that says so, then one line for
// each process; empty when there is none.
QString FolderUsersDetails(const std::vector<PathUser>& users);

// The detail line of a path longer than limit.
QString PathTooLongText(const QString& path, int limit);

// Shows the refusal: its message alone, or with its details below.
void ShowRefusal(IWorkflowUser& user, const FolderRefusal& refusal);
