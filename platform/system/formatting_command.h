// Which mkfs formats a volume, and with which arguments.
//
// Every format is quick, with 4096-byte clusters and no label. The options are chosen
// so that a fresh file system writes as little as it can, and all of it close
// together: each container chunk a format touches stays allocated for good, and a
// volume is as large as the partition of its folder.
#pragma once

#include <string>
#include <vector>

// The file systems we make, and the tool that makes each.
enum class FormatFileSystem { Ext2, Ext3, Ext4, Ntfs, Fat32, ExFat };

struct FormatCommand {
    FormatFileSystem fileSystem = FormatFileSystem::Ext4;
    std::vector<std::string> argv;  // argv[0] is the tool's name, looked up by FindFormatTool
};

// The file system made for a requested name, compared without regard to case:
//   "NTFS", "ntfs3"                       NTFS
//   "ext2", "ext3", "ext4"                that one
//   "FAT", "FAT32", "vfat", "msdos"       FAT32 (a volume of a folder's partition is
//                                         too large for FAT12/16 with 4 KiB clusters)
//   "exFAT"                               exFAT
//   anything else (tmpfs, overlay, fuse, fuseblk, btrfs, xfs, nfs, "")   ext4
FormatFileSystem FormatFileSystemFor(const std::u16string& fileSystemName);

// The command that formats blockDevice as fileSystem.
FormatCommand FormatCommandFor(FormatFileSystem fileSystem, const std::string& blockDevice);

// The full path of a tool: searched in $PATH, then /usr/sbin and /sbin, where the
// mkfs tools live even when the caller's PATH leaves them out. Empty when not found.
std::string FindFormatTool(const std::string& name);
