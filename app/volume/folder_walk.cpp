/*
 * Implements what the folder walks share: path conversion between Qt text and the locale's
 * file-name bytes, folder listing, statx-based entry status with its mount id, and
 * descriptor-based opening that refuses symbolic links, other mounts and replaced folders. A walk
 * typically takes an entry's status with StatEntry, keeps it only when OnSameMount agrees, records
 * it with AncestorFolders::Enter, and then opens it with OpenSubfolder using that same status, so
 * the folder it enters is the one it examined. OpenBeneath returns to a folder later by a relative
 * path, using openat2 where the kernel has it and OpenBeneathByNames otherwise.
 */
#include "app/volume/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace folder_walk {

std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString DisplayPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

namespace {

// Deleter for unique_ptr, so every return of ReadNames closes the stream.
struct CloseDir {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Takes ownership of dir, and a null dir means the open failed. After a read error the names read
// so far stay in names, but the result is false.
bool ReadNames(std::unique_ptr<DIR, CloseDir> dir, std::vector<std::string>* names) {
    names->clear();
    if (!dir) {
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on error; only a changed errno tells them
        // apart.
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            return errno == 0;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        names->emplace_back(entry->d_name);
    }
}

}  // namespace

bool ListFolder(const std::string& folder, std::vector<std::string>* names) {
    return ReadNames(std::unique_ptr<DIR, CloseDir>(opendir(folder.c_str())), names);
}

bool ListFolder(int folder, std::vector<std::string>* names) {
    // A folder of its own to read: the walk's descriptor keeps its position untouched.
    const int copy = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::unique_ptr<DIR, CloseDir> dir(copy >= 0 ? fdopendir(copy) : nullptr);
    // fdopendir takes over copy only when it succeeds, so copy is closed here only on failure.
    if (copy >= 0 && !dir) {
        close(copy);
    }
    return ReadNames(std::move(dir), names);
}

UniqueFd OpenSubfolder(int folder, const std::string& name, const struct stat& expected) {
    // O_NOFOLLOW and O_DIRECTORY make the open fail when the name is now a symbolic link or no
    // folder at all.
    UniqueFd sub(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info{};
    if (!sub.valid() || fstat(sub.get(), &info) != 0) {
        return {};
    }
    if (info.st_dev != expected.st_dev || info.st_ino != expected.st_ino) {
        errno = ESTALE;  // another folder, or a mount, took its name
        return {};
    }
    return sub;
}

namespace {
// Well below PATH_MAX, and above any one name (at most 255 bytes) with its separator.
constexpr size_t kPathPiece = 2048;
}  // namespace

// Example: a 5000-byte relative path is cut at its last '/' at or before byte 2048; that part is
// opened first, and the rest is opened beneath it, being cut again if still too long. A leading
// '/' or a first name longer than the piece cannot be cut.
UniqueFd OpenBeneath(int root, const std::string& relative) {
    // The kernel takes a path of at most PATH_MAX bytes at once: a deeper folder is
    // opened a piece at a time, each piece beneath the folder the one before opened.
    if (relative.size() > kPathPiece) {
        const size_t cut = relative.rfind('/', kPathPiece);
        if (cut == std::string::npos || cut == 0) {
            errno = ENAMETOOLONG;
            return {};
        }
        const UniqueFd first = OpenBeneath(root, relative.substr(0, cut));
        if (!first.valid()) {
            return {};
        }
        return OpenBeneath(first.get(), relative.substr(cut + 1));
    }
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // RESOLVE_BENEATH refuses absolute paths and ".." above root, RESOLVE_NO_SYMLINKS refuses
    // every link on the way, and RESOLVE_NO_XDEV refuses any mount crossing, a bind mount
    // included.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    const char* path = relative.empty() ? "." : relative.c_str();
    // At most 8 tries, all of them on EAGAIN; any other error ends the loop with an invalid
    // result.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const long fd = syscall(SYS_openat2, root, path, &how, sizeof how);
        if (fd >= 0) {
            return UniqueFd(static_cast<int>(fd));
        }
        if (errno == ENOSYS) {
            return OpenBeneathByNames(root, relative);
        }
        if (errno != EAGAIN) {  // EAGAIN: a rename raced the lookup; it may be tried again
            break;
        }
    }
    return {};
}

UniqueFd OpenBeneathByNames(int root, const std::string& relative) {
    // A fresh descriptor of root, so the caller's root stays open and an empty relative returns a
    // separate copy of it; top's device is the reference for every step.
    UniqueFd folder(openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat top{};
    if (!folder.valid() || fstat(folder.get(), &top) != 0) {
        return {};
    }
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string name = relative.substr(start, end - start);
        // A ".." could climb above root, so it is refused outright; "." stays where it is.
        if (name == "..") {
            errno = EXDEV;
            return {};
        }
        folder = UniqueFd(openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info{};
        if (!folder.valid() || fstat(folder.get(), &info) != 0) {
            return {};
        }
        if (info.st_dev != top.st_dev) {
            errno = EXDEV;
            return {};
        }
        start = end + 1;
    }
    return folder;
}

// The number of an open descriptor goes into the path, so the folder stays open for as long as the
// path is used.
std::string PathAt(int folder, const std::string& name) {
    return "/proc/self/fd/" + std::to_string(folder) + "/" + name;
}

// Scans every recorded folder, so its cost grows with depth. A false result records nothing, so
// Leave belongs only after a true Enter.
bool AncestorFolders::Enter(const struct stat& folder) {
    for (const FileId& id : folders_) {
        if (id.device == folder.st_dev && id.inode == folder.st_ino) {
            return false;
        }
    }
    folders_.push_back({folder.st_dev, folder.st_ino});
    return true;
}

bool StatEntry(const std::string& path, WalkEntry* entry) {
    if (path.empty()) {
        // Passed on, an empty path would meet AT_EMPTY_PATH and examine the current directory.
        errno = ENOENT;  // an empty path names nothing (an empty name does, below)
        return false;
    }
    return StatEntry(AT_FDCWD, path, entry);
}

bool StatEntry(int folder, const std::string& name, WalkEntry* entry) {
    // AT_NO_AUTOMOUNT examines an automount point without mounting it; with an empty name
    // AT_EMPTY_PATH examines the folder descriptor itself.
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name.empty() ? AT_EMPTY_PATH : 0);
    struct statx status{};
    if (statx(folder, name.c_str(), flags, STATX_BASIC_STATS | STATX_MNT_ID, &status) != 0) {
        return false;
    }
    struct stat& info = entry->info;
    // Fields that statx does not carry over stay zero.
    info = {};
    info.st_dev = makedev(status.stx_dev_major, status.stx_dev_minor);
    info.st_ino = status.stx_ino;
    info.st_mode = status.stx_mode;
    info.st_nlink = status.stx_nlink;
    info.st_uid = status.stx_uid;
    info.st_gid = status.stx_gid;
    info.st_rdev = makedev(status.stx_rdev_major, status.stx_rdev_minor);
    info.st_size = static_cast<off_t>(status.stx_size);
    info.st_blksize = status.stx_blksize;
    info.st_blocks = static_cast<blkcnt_t>(status.stx_blocks);
    info.st_atim = {status.stx_atime.tv_sec, status.stx_atime.tv_nsec};
    info.st_mtim = {status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec};
    info.st_ctim = {status.stx_ctime.tv_sec, status.stx_ctime.tv_nsec};
    // The mask tells whether the kernel actually filled stx_mnt_id.
    entry->mountIdKnown = (status.stx_mask & STATX_MNT_ID) != 0;
    entry->mountId = status.stx_mnt_id;
    return true;
}

bool OnSameMount(const WalkEntry& folder, const WalkEntry& entry) {
    if (folder.info.st_dev != entry.info.st_dev) {
        return false;
    }
    // When either mount id is unknown, the device alone decides, so a bind mount of the same
    // device then counts as the same mount.
    return !folder.mountIdKnown || !entry.mountIdKnown || folder.mountId == entry.mountId;
}

bool IsMountRoot(const std::string& folder) {
    struct statx status{};
    // The attribute is trusted only when the mask shows that the kernel reports it.
    if (statx(AT_FDCWD, folder.c_str(), AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &status) == 0 &&
        (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
    // Kernels before 5.8: a mount of another device, or the root of everything.
    struct stat self{};
    struct stat parent{};
    // Here stat follows symbolic links. "/" and "/.." share device and inode, which is how the
    // root is recognised.
    if (stat(folder.c_str(), &self) != 0 || stat((folder + "/..").c_str(), &parent) != 0) {
        return false;
    }
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

}  // namespace folder_walk
