/*
 * Answers which mount holds a path, what file-system name is shown for a mount, and how much space
 * statvfs reports. GetVolumePathName and GetVolumeFileSystemName both scan the whole table from
 * ReadMountTable, and both prefer later entries. A mount stacked over an earlier one at the same
 * place therefore wins. FileSystemDisplayName maps the kernel's type names onto the names the
 * program shows.
 */
#include "platform/system/volume_paths.h"

#include <sys/statvfs.h>

#include <filesystem>

#include "platform/posix/mount_table.h"
#include "platform/system/drive_roots.h"

namespace fs = std::filesystem;

bool GetVolumePathName(const std::string& path, std::string* mountPoint) {
    if (path.empty()) {
        return false;
    }
    std::error_code failure;
    // Links are resolved, and a tail that does not exist yet is kept as written, so a file still
    // to be created still finds its volume.
    const fs::path resolved = fs::weakly_canonical(fs::absolute(path, failure), failure);
    if (failure) {
        return false;
    }
    const std::string text = resolved.string();
    std::string best;
    for (const MountEntry& entry : ReadMountTable()) {
        // The longest matching mount point is the deepest one. Because of >=, a later entry of the
        // same length replaces an earlier one. Example: for /media/usb/a, with / and /media/usb in
        // the table, the result is /media/usb.
        if (IsAtOrBelowPath(text, entry.mountPoint) && entry.mountPoint.size() >= best.size()) {
            best = entry.mountPoint;
        }
    }
    if (best.empty()) {
        return false;
    }
    *mountPoint = best;
    return true;
}

std::string FileSystemDisplayName(const std::string& mountType) {
    if (mountType == "ntfs" || mountType == "ntfs3" || mountType == "fuseblk") {
        return "NTFS";
    }
    if (mountType == "vfat" || mountType == "msdos") {
        return "FAT32";
    }
    if (mountType == "exfat") {
        return "exFAT";
    }
    return mountType;
}

bool GetVolumeFileSystemName(const std::string& mountPoint, std::string* name) {
    const MountEntry* top = nullptr;
    const std::vector<MountEntry> table = ReadMountTable();
    for (const MountEntry& entry : table) {
        // Nothing stops at a match, so top ends on the last entry at mountPoint, the one mounted
        // over the others.
        if (entry.mountPoint == mountPoint) {
            top = &entry;
        }
    }
    if (top == nullptr) {
        return false;
    }
    // fuseblk is whatever FUSE file system sits on a block device; ask the device.
    if (top->fileSystem == "fuseblk" && ProbeFileSystemType(top->source) != "ntfs") {
        *name = top->fileSystem;
        return true;
    }
    *name = FileSystemDisplayName(top->fileSystem);
    return true;
}

bool GetDiskFreeSpaceEx(const std::string& path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree) {
    struct statvfs info {};
    if (path.empty() || statvfs(path.c_str(), &info) != 0) {
        return false;
    }
    // Blocks are counted in f_frsize units; f_bsize is used only where that is zero. Example: 1000
    // available blocks of 4096 bytes give 4096000 bytes.
    const uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    if (freeToCaller != nullptr) *freeToCaller = static_cast<uint64_t>(info.f_bavail) * unit;
    if (total != nullptr) *total = static_cast<uint64_t>(info.f_blocks) * unit;
    if (totalFree != nullptr) *totalFree = static_cast<uint64_t>(info.f_bfree) * unit;
    return true;
}
