// The checks a folder passes before it may be encrypted, once the user has picked it
// in the main window or the welcome dialog. Nothing is shown here: the caller shows
// the message whose id comes back.
#pragma once

#include <QString>

#include "app/volume/mounted_volume.h"
#include "res/string_table.h"

// 0 when path may be encrypted, else the first refusal in this order:
//   108  a path of at most 3 characters ("/", "/a": taken as a drive root)
//   110  a path that leads to no folder
//   then the refusals of RefuseFolder (app/workflows/folder/folder_refusals.h) on the
//   folder's real path: 108, 109 (a mount point on or below it), 106, 107, 112 (too
//   long), 110 (a process uses it; details names the processes)
//   110  the folder cannot be renamed to its temporary name and back
// details (may be null) receives the lines to show under the message, or empty.
// An empty path is the user's cancel and is the caller's to handle before this.
int CheckFolderToEncrypt(const QString& path, const MountedVolumeList& mountedVolumes, QString* details = nullptr);
