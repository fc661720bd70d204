// Which volume holds a path, what file system it has, and how much room is left.
#pragma once

#include <cstdint>
#include <string>

// The mount point of the file system holding path (symbolic links followed; a path
// that does not exist yet is judged by its nearest existing folder). "/" for most.
bool GetVolumePathName(const std::string& path, std::string* mountPoint);

// The name of a mount table type as the program shows it: "ntfs", "ntfs3" and ntfs-3g's
// "fuseblk" are "NTFS", "vfat" and "msdos" are "FAT32", "exfat" is "exFAT"; every other
// type keeps its own name ("ext4", "xfs").
std::string FileSystemDisplayName(const std::string& mountType);

// GetVolumeInformation's file-system name for the volume whose mount point is given
// (the top mount there).
bool GetVolumeFileSystemName(const std::string& mountPoint, std::string* name);

// statvfs of path: the bytes free to this caller, the total bytes and all free bytes.
bool GetDiskFreeSpaceEx(const std::string& path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree);
