#include "app/volume/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <memory>

namespace folder_walk {

std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString DisplayPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

bool ListFolder(const std::string& folder, std::vector<std::string>* names) {
    names->clear();
    struct CloseDir {
        void operator()(DIR* dir) const { closedir(dir); }
    };
    std::unique_ptr<DIR, CloseDir> dir(opendir(folder.c_str()));
    if (!dir) {
        return false;
    }
    for (;;) {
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
    struct statx status{};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID,
              &status) != 0) {
        return false;
    }
    struct stat& info = entry->info;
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
    entry->mountIdKnown = (status.stx_mask & STATX_MNT_ID) != 0;
    entry->mountId = status.stx_mnt_id;
    return true;
}

bool OnSameMount(const WalkEntry& folder, const WalkEntry& entry) {
    if (folder.info.st_dev != entry.info.st_dev) {
        return false;
    }
    return !folder.mountIdKnown || !entry.mountIdKnown || folder.mountId == entry.mountId;
}

bool IsMountRoot(const std::string& folder) {
    struct statx status{};
    if (statx(AT_FDCWD, folder.c_str(), AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &status) == 0 &&
        (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
    // Kernels before 5.8: a mount of another device, or the root of everything.
    struct stat self{};
    struct stat parent{};
    if (stat(folder.c_str(), &self) != 0 || stat((folder + "/..").c_str(), &parent) != 0) {
        return false;
    }
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

}  // namespace folder_walk
