// Where volumes are reached: volume roots and mount points, the room left on the
// volume holding a path, shortcuts to drive roots, and the system's own folders.
// Each reports by its result and shows nothing.
#pragma once

#include <QString>

#include <cstdint>

#include "app/volume/mounted_volume.h"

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

// What belongs to which of the driver's volumes. A volume device is known by its number;
// its file system by the loop device behind it.

// Whether the file system of volume device `device` is what is mounted on path (the
// topmost mount there).
bool IsVolumeMountedOn(uint16_t device, const QString& path);
// Whether the drive letter leads to volume device `device`.
bool DriveLetterLeadsTo(uint8_t letter, uint16_t device);
// The first letter defined for volume device `device`; 0 when it has none.
uint8_t DriveLetterOfVolume(uint16_t device);
// Takes a leftover mount off folder: one of the driver's loop devices that serves none
// of the volumes in served (its volume is gone). Any other mount stays: another file
// system, or a volume the driver still serves. True when nothing is mounted on folder
// afterwards.
bool DeleteStaleMountPoint(const QString& folder, const MountedVolumeList& served);
