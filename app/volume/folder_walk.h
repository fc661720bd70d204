// What the recursive folder walks share: listing one folder, the Linux form of a
// path, the status of an entry with the mount it lies on (so that no walk leaves the
// file system it started on), and the guard that keeps a walk from entering a folder
// it is already inside.
//
// The walks run as root over trees an ordinary user owns and may change while they
// run: a folder the walk examined can be a symbolic link by the time the walk uses it.
// So a walk acts through descriptors of the folders it opened, each entry by its name
// in its folder (openat, unlinkat, renameat, ...), never by a path that the kernel
// resolves afresh: see OpenSubfolder and OpenBeneath.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace folder_walk {

// Paths cross into Linux calls in the file-name encoding of the locale.
std::string LocalPath(const QString& path);
QString DisplayPath(const std::string& path);

// The names in folder, without "." and "..", in the order the file system lists
// them. False when the folder cannot be opened or read to the end.
bool ListFolder(const std::string& folder, std::vector<std::string>* names);
// The same for an open folder.
bool ListFolder(int folder, std::vector<std::string>* names);

// An entry as a walk sees it: its status (a symbolic link itself, never its target)
// and the mount it lies on.
struct WalkEntry {
    struct stat info{};
    uint64_t mountId = 0;
    bool mountIdKnown = false;  // kernels before 5.8 do not report it
};

// False (errno set) when the entry cannot be examined.
bool StatEntry(const std::string& path, WalkEntry* entry);
// The entry name in the open folder; an empty name stands for the folder itself.
bool StatEntry(int folder, const std::string& name, WalkEntry* entry);

// Opens the subfolder name of the open folder, never through a symbolic link, and
// only while it is still the folder expected (same device and inode), as the walk
// examined it. Invalid (errno set) when it was replaced meanwhile.
UniqueFd OpenSubfolder(int folder, const std::string& name, const struct stat& expected);

// Walks into the open subfolder sub while holding no descriptor of folder (a deep tree
// would otherwise need one a level): folder is let go, inside(&sub) walks the
// subfolder (sub holds it again afterwards, or nothing), and folder is taken back
// through the subfolder's "..", while it is still the folder self. False, and folder
// left invalid, when it cannot be taken back: the subfolder was moved meanwhile.
template <typename Inside>
bool WalkInto(UniqueFd* folder, const struct stat& self, UniqueFd sub, Inside inside) {
    folder->Reset();
    inside(&sub);
    if (sub.valid()) {
        *folder = OpenSubfolder(sub.get(), "..", self);
    }
    return folder->valid();
}

// Opens the folder at relative (a path of names from the walk, "" for root itself)
// below the open folder root, refusing any symbolic link on the way, any step above
// root and any other mount. For the steps a walk takes after it left a folder (a batch
// made durable later, a source removed on another thread). Invalid (errno set) when
// refused.
UniqueFd OpenBeneath(int root, const std::string& relative);
// OpenBeneath for kernels without openat2 (before 5.6): one name at a time, none of
// them a link or "..", each folder on root's device (a bind mount of it goes unseen).
UniqueFd OpenBeneathByNames(int root, const std::string& relative);

// A path to name in the open folder, for the calls that only take paths (extended
// attributes): the kernel goes straight to the open folder, then looks up name alone,
// so only its last step can be a link, which the l-calls never follow.
std::string PathAt(int folder, const std::string& name);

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
