// The checks a folder passes before it may be encrypted, once the user has picked it
// in the main window or the welcome dialog. Nothing is shown here: the caller shows
// the message whose id comes back.
#pragma once

#include <QString>

#include "app/volume/mounted_volume.h"
#include "res/string_table.h"

// 0 when path may be encrypted, else the first refusal in this order:
//   108  a path of at most 3 characters ("/", "/a": taken as a drive root)
//   109  the root of a volume or a mount point
//   106  inside the system's own folders
//   107  on a volume of the mounted-volume list (already encrypted)
//   110  the folder cannot be renamed to its temporary name and back
// An empty path is the user's cancel and is the caller's to handle before this.
int CheckFolderToEncrypt(const QString& path, const MountedVolumeList& mountedVolumes);
