// The checks a folder passes before it may be encrypted, once the user has picked it
// in the main window or the welcome dialog. Nothing is shown here: the caller shows
// the message whose id comes back.
#pragma once

#include <QString>

#include "app/volume/mounted_volume.h"

// Message ids of the folder checks.
inline constexpr int kStringFolderInSystem = 106;      // "不能加密Windows安装目录下的文件夹"
inline constexpr int kStringFolderEncrypted = 107;     // "选择的文件夹已经加密"
inline constexpr int kStringChooseFolder = 108;        // "请选择文件夹"
inline constexpr int kStringFolderMounted = 109;       // "选择的文件夹被其他设备挂载"
inline constexpr int kStringFolderNotWritable = 110;   // "选择的文件夹不能写入数据"

// 0 when path may be encrypted, else the first refusal in this order:
//   108  a path of at most 3 characters ("/", "/a": taken as a drive root)
//   109  the root of a volume or a mount point
//   106  inside the system's own folders
//   107  on a volume of the mounted-volume list (already encrypted)
//   110  the folder cannot be renamed to its temporary name and back
// An empty path is the user's cancel and is the caller's to handle before this.
int CheckFolderToEncrypt(const QString& path, const MountedVolumeList& mountedVolumes);
