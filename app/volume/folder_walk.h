// What the recursive folder walks share: listing one folder, the Linux form of a
// path, and the guard that keeps a walk from entering a folder it is already inside
// (bind mounts can make a tree that contains itself).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <QString>

#include <string>
#include <vector>

namespace folder_walk {

// Paths cross into Linux calls in the file-name encoding of the locale.
std::string LocalPath(const QString& path);
QString DisplayPath(const std::string& path);

// The names in folder, without "." and "..", in the order the file system lists
// them. False when the folder cannot be opened or read to the end.
bool ListFolder(const std::string& folder, std::vector<std::string>* names);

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

// True when the folder is the root of a mounted file system (its parent lies on
// another device, or it is its own parent).
bool IsMountRoot(const std::string& folder);

}  // namespace folder_walk
