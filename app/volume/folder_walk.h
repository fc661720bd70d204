// What the recursive folder walks share: listing one folder, the Linux form of a
// path, the status of an entry with the mount it lies on (so that no walk leaves the
// file system it started on), and the guard that keeps a walk from entering a folder
// it is already inside.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace folder_walk {

// Paths cross into Linux calls in the file-name encoding of the locale.
std::string LocalPath(const QString& path);
QString DisplayPath(const std::string& path);

// The names in folder, without "." and "..", in the order the file system lists
// them. False when the folder cannot be opened or read to the end.
bool ListFolder(const std::string& folder, std::vector<std::string>* names);

// An entry as a walk sees it: its status (a symbolic link itself, never its target)
// and the mount it lies on.
struct WalkEntry {
    struct stat info{};
    uint64_t mountId = 0;
    bool mountIdKnown = false;  // kernels before 5.8 do not report it
};

// False (errno set) when the entry cannot be examined.
bool StatEntry(const std::string& path, WalkEntry* entry);

// True when entry lies on the same mount as folder. Another device mounted below
// the folder differs in its device; a bind mount of the same device differs in its
// mount id.
bool OnSameMount(const WalkEntry& folder, const WalkEntry& entry);

// The folders a walk is inside, outermost first.
class AncestorFolders {
public:
    // False, and nothing recorded, when the folder is already one of them.
    bool Enter(const struct stat& folder);
    void Leave() { folders_.pop_back(); }

private:
    struct FileId {
        dev_t device;
        ino_t inode;
    };
    std::vector<FileId> folders_;
};

// True when the folder is the root of a mount: of another device, of a bind mount
// of the same device, or the root of everything.
bool IsMountRoot(const std::string& folder);

}  // namespace folder_walk
