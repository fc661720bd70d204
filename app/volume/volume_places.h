// Where volumes are reached: volume roots and mount points, the room left on the
// volume holding a path, shortcuts to drive roots, and the system's own folders.
// Each reports by its result and shows nothing.
#pragma once

#include <QString>

#include <cstdint>

// True when path (symbolic links resolved) is the mount point of a file system: "/",
// a drive root in use, or a folder a volume is mounted on.
bool IsVolumeRoot(const QString& path);

// True when path lies outside the folders of the installation (see
// platform/system/system_directories.h), symbolic links resolved.
bool IsOutsideWindowsFolder(const QString& path);

// Makes shortcutFile ("<folder>.lnk") a symbolic link to target, a drive root. The
// icon is the desktop's business on Linux and is not stored.
bool CreateShortcut(const QString& shortcutFile, const QString& target, const QString& iconFile);
// The target a shortcut leads to, one trailing separator removed.
bool ResolveShortcut(const QString& shortcutFile, QString* target);

// For the volume holding path: its total bytes, the bytes free to this caller and the
// name of its file system ("ext4", "NTFS"). True when all three were read.
bool GetPartitionSpace(const QString& path, uint64_t* total, uint64_t* freeToCaller, QString* fileSystemName);

// Mounts the volume behind drive letter on folder, an existing empty folder.
bool SetMountPoint(uint8_t letter, const QString& folder);
// Takes the volume off the folder it is mounted on; false while its files are in use.
bool DeleteMountPoint(const QString& folder);
