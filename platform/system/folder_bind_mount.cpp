#include "platform/system/folder_bind_mount.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/posix/unique_fd.h"

namespace {

std::string ProcPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Where an open file or folder lies now, as the kernel names it; empty when unknown.
std::string PathOf(int fd) {
    std::string path(4096, '\0');
    const ssize_t length = readlink(ProcPathOf(fd).c_str(), path.data(), path.size());
    if (length <= 0 || static_cast<size_t>(length) >= path.size()) return {};
    path.resize(static_cast<size_t>(length));
    return path;
}

bool IsEmpty(int folder) {
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return false;
    DIR* dir = fdopendir(listing);
    if (dir == nullptr) {
        close(listing);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

bool IsMountRoot(int folder) {
    struct statx info{};
    return statx(folder, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) != 0 ||
           ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
            (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0);
}

// A detached copy of the mount at source, ready to be attached anywhere.
UniqueFd CloneTree(const std::string& source, bool readOnly) {
    UniqueFd tree(open_tree(AT_FDCWD, source.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
    if (!tree.valid() || !readOnly) return tree;
    struct mount_attr attributes{};
    attributes.attr_set = MOUNT_ATTR_RDONLY;
    if (mount_setattr(tree.get(), "", AT_EMPTY_PATH, &attributes, sizeof(attributes)) != 0) return UniqueFd();
    return tree;
}

}  // namespace

bool BindMountOntoFolder(const std::string& source, const std::string& folder, FolderMountRules rules) {
    if (folder.empty() || folder[0] != '/' || folder == "/") return false;
    // Held from the checks to the mount: whatever happens to the path meanwhile, the
    // mount goes on this folder.
    const UniqueFd held(open(folder.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!held.valid() || PathOf(held.get()) != folder || (!rules.mayBeMountPoint && IsMountRoot(held.get())) ||
        (rules.mustBeEmpty && !IsEmpty(held.get()))) {
        return false;
    }
    const UniqueFd tree = CloneTree(source, rules.readOnly);
    if (!tree.valid() ||
        move_mount(tree.get(), "", held.get(), "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0) {
        return false;
    }
    // The folder may have been renamed between the checks and the mount: the mount
    // counts only where it was meant to be. The tree's descriptor is the new mount.
    if (PathOf(tree.get()) == folder) return true;
    umount2(ProcPathOf(tree.get()).c_str(), MNT_DETACH);
    return false;
}
