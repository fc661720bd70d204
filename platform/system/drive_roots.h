// Drive roots: "X:\" is the folder <root>/drives/X, where the volume behind X is
// mounted when first used. An implicit letter's root is where its file system is
// already mounted.
#pragma once

#include <string>

// The folder of X:\ without mounting anything: <root>/drives/X.
std::string DriveRootFolder(const std::string& root, char letter);

// The path of X:\ holding the volume's file system. When it is not mounted yet and
// mountIfNeeded is set, the volume behind X is mounted there if it holds a file system
// the machine can mount (ntfs through ntfs-3g, keeping owners, modes and ACLs per
// file). False when there is no letter, no file system, or (without mountIfNeeded) no
// mount yet.
bool DriveRootPath(const std::string& root, char letter, bool mountIfNeeded, std::string* path);

// Mounts the file system of blockDevice on folder again, as a drive root mounts it;
// mountType is the type the mount table showed ("ext4", ntfs-3g's "fuseblk"). A file
// system still mounted elsewhere is shared, not mounted twice.
bool MountFileSystemAgain(const std::string& blockDevice, const std::string& mountType, const std::string& folder);

// Detaches the mount on X:\ lazily (open files keep working) and removes the empty
// folder. Used when the letter is removed.
void DetachDriveRoot(const std::string& root, char letter);

// The file-system type blkid finds on a block device ("ext4", "ntfs"); empty when none.
std::string ProbeFileSystemType(const std::string& blockDevice);
// The same with the file system's label (empty when it has none); false when blkid
// recognises no file system there.
bool ProbeFileSystem(const std::string& blockDevice, std::string* type, std::string* label);
