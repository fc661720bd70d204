// The mount table of this process's mount namespace (/proc/self/mountinfo), read into
// plain rows. The program's drive letters, drive roots, locking and volume paths work
// from it, and the driver host finds the file systems on its volumes with it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

struct MountEntry {
    int id = 0;
    int parentId = 0;
    dev_t device = 0;         // major:minor of the mounted file system
    std::string root;         // the folder of the file system mounted here ("/" for all of it)
    std::string mountPoint;   // unescaped path
    std::string options;      // per-mount options ("rw,relatime")
    std::string fileSystem;   // "ext4", "fuseblk", ...
    std::string source;       // "/dev/vda", "tmpfs", ...
};

// Parses mountinfo text; malformed lines are skipped. Rows keep the table's order,
// which is mount order.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// A path as mountinfo (and /proc/swaps) writes it, with space, tab, newline and
// backslash as \ooo, back to the path.
std::string UnescapeMountField(std::string_view text);

// The current table of this process; empty when it cannot be read.
std::vector<MountEntry> ReadMountTable();

// Whether the row mounts a file system that lives on a block device (not tmpfs, proc,
// overlay, plain FUSE, ...): its source is a /dev path and its type is not a virtual one.
bool IsBlockDeviceMount(const MountEntry& entry);

// Whether the row shows the file system of block device `device` (major:minor): by its
// own device number, or, for a file system whose number is an anonymous one (btrfs), by
// the device its source names.
bool MountShowsDevice(const MountEntry& entry, dev_t device);
// The block device a row shows in the same sense: the device its source names for a
// file system on a block device, else the row's own device number.
dev_t MountBlockDevice(const MountEntry& entry);

// The topmost mount on path: the folder above it resolved as the table writes paths,
// the last name taken as it is (a mount point whose file system no longer answers is
// still found). False when nothing is mounted there.
bool MountAtPath(const std::string& path, MountEntry* entry);

// Whether a mount at mountPoint is read-only.
bool IsReadOnlyMount(const MountEntry& entry);

// path equals base or lies below it (both absolute, without a trailing slash except "/").
bool IsAtOrBelowPath(std::string_view path, std::string_view base);
