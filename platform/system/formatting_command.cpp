#include "platform/system/formatting_command.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace {

std::string LowerAscii(const std::u16string& text) {
    std::string lower;
    for (const char16_t unit : text) {
        if (unit > 0x7F) {
            return {};  // no file system we make has such a name
        }
        const char c = static_cast<char>(unit);
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return lower;
}

// ext4 laid out for a container: group descriptors, bitmaps, inode tables and journal
// packed at the start (packed_meta_blocks with one large flex group), a single backup
// superblock (sparse_super2) instead of one in every sparse group, and the inode
// tables and journal left unwritten (lazy init). Leaving them unwritten is sound here:
// the kernel and e2fsck only read inodes below each group's itable_unused mark, and
// the journal is recovered only from blocks carrying its magic and the expected
// sequence numbers, while a never-written range of one of our volumes reads as zeros
// (an unallocated chunk) or as the decryption of zeros under the volume key, which
// carries neither. No discard: it would reach the container as useless writes.
std::vector<std::string> Ext4Arguments(const std::string& blockDevice) {
    return {"mke2fs", "-t", "ext4", "-b", "4096", "-L", "", "-F",
            "-O", "sparse_super2", "-G", "4096",
            "-E", "nodiscard,lazy_itable_init=1,lazy_journal_init=1,packed_meta_blocks=1,"
                  "num_backup_sb=1",
            blockDevice};
}

// ext2 and ext3 have no flex groups and no uninitialised groups, so their inode
// tables are written where the groups lie; only the superblock backups can be cut.
std::vector<std::string> OlderExtArguments(const char* type, const std::string& blockDevice) {
    return {"mke2fs", "-t", type, "-b", "4096", "-L", "", "-F", "-O", "sparse_super2",
            "-E", "nodiscard,lazy_itable_init=1,lazy_journal_init=1,num_backup_sb=1",
            blockDevice};
}

}  // namespace

FormatFileSystem FormatFileSystemFor(const std::u16string& fileSystemName) {
    const std::string name = LowerAscii(fileSystemName);
    if (name == "ntfs" || name == "ntfs3") return FormatFileSystem::Ntfs;
    if (name == "ext2") return FormatFileSystem::Ext2;
    if (name == "ext3") return FormatFileSystem::Ext3;
    if (name == "ext4") return FormatFileSystem::Ext4;
    if (name == "fat" || name == "fat32" || name == "vfat" || name == "msdos") {
        return FormatFileSystem::Fat32;
    }
    if (name == "exfat") return FormatFileSystem::ExFat;
    return FormatFileSystem::Ext4;
}

FormatCommand FormatCommandFor(FormatFileSystem fileSystem, const std::string& blockDevice) {
    FormatCommand command;
    command.fileSystem = fileSystem;
    switch (fileSystem) {
    case FormatFileSystem::Ext2:
        command.argv = OlderExtArguments("ext2", blockDevice);
        break;
    case FormatFileSystem::Ext3:
        command.argv = OlderExtArguments("ext3", blockDevice);
        break;
    case FormatFileSystem::Ext4:
        command.argv = Ext4Arguments(blockDevice);
        break;
    case FormatFileSystem::Ntfs:
        // -f: quick (no zeroing of the volume); -F: also on a whole disk or loop device.
        // mkntfs writes its metadata at the start, the MFT mirror and log in the
        // middle and the backup boot sector at the end: a handful of chunks.
        command.argv = {"mkntfs", "-f", "-F", "-c", "4096", "-s", "512", "-L", "", blockDevice};
        break;
    case FormatFileSystem::Fat32:
        // 8 sectors of 512 bytes a cluster; the label stays "NO NAME", FAT's empty label.
        command.argv = {"mkfs.vfat", "-F", "32", "-S", "512", "-s", "8", blockDevice};
        break;
    case FormatFileSystem::ExFat:
        command.argv = {"mkfs.exfat", "-c", "4096", blockDevice};
        break;
    }
    return command;
}

std::string FindFormatTool(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) {
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    }
    std::string folders;
    if (const char* path = std::getenv("PATH")) {
        folders = path;
    }
    folders += ":/usr/sbin:/sbin";
    std::istringstream list(folders);
    std::string folder;
    while (std::getline(list, folder, ':')) {
        if (folder.empty() || folder.front() != '/') {
            continue;  // a relative PATH entry would make the tool depend on the working folder
        }
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}
