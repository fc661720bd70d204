#include "app/volume/folder_utilities.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/volume/folder_walk.h"

using folder_walk::LocalPath;

namespace {

bool EntryExists(const std::string& path) {
    struct stat info{};
    return lstat(path.c_str(), &info) == 0;
}

// Renames without ever replacing an entry that appeared at the new name meanwhile
// (rename(2) would silently replace an empty folder). File systems that cannot
// refuse a replace get a plain rename.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    return !EntryExists(to) && rename(from.c_str(), to.c_str()) == 0;
}

// A path without its trailing separators, then with exactly one: "/d/Docs" and
// "/d/Docs/" both become "/d/Docs/", and "/" stays "/".
QString WithOneTrailingSeparator(const QString& path) {
    QString text = path;
    while (text.endsWith(u'/')) {
        text.chop(1);
    }
    return text + u'/';
}

uint64_t FolderSize(const std::string& folder, folder_walk::AncestorFolders* ancestors) {
    std::vector<std::string> names;
    if (!folder_walk::ListFolder(folder, &names)) {
        return 0;
    }
    struct stat self{};
    if (lstat(folder.c_str(), &self) != 0) {
        return 0;
    }
    uint64_t total = 0;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat entry{};
        if (lstat(path.c_str(), &entry) != 0) {
            continue;
        }
        if (S_ISREG(entry.st_mode)) {
            total += static_cast<uint64_t>(entry.st_size);
        } else if (S_ISDIR(entry.st_mode) && entry.st_dev == self.st_dev && ancestors->Enter(entry)) {
            total += FolderSize(path, ancestors);
            ancestors->Leave();
        }
    }
    return total;
}

void DeleteTree(const std::string& folder, folder_walk::AncestorFolders* ancestors) {
    std::vector<std::string> names;
    struct stat self{};
    if (lstat(folder.c_str(), &self) != 0 || !folder_walk::ListFolder(folder, &names)) {
        return;
    }
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat entry{};
        if (lstat(path.c_str(), &entry) != 0) {
            continue;
        }
        if (!S_ISDIR(entry.st_mode)) {
            unlink(path.c_str());  // a symbolic link goes, never what it points to
            continue;
        }
        // Another file system mounted below is left alone; its rmdir fails as busy.
        if (entry.st_dev == self.st_dev && ancestors->Enter(entry)) {
            DeleteTree(path, ancestors);
            ancestors->Leave();
        }
        rmdir(path.c_str());
    }
}

}  // namespace

QString MakeTempFolderName(const QString& path) {
    QString name = path + QStringLiteral("_tmp");
    while (EntryExists(LocalPath(name))) {
        name += u'_';
    }
    return name;
}

bool IsEmptyFolder(const QString& folder) {
    std::vector<std::string> names;
    return folder_walk::ListFolder(LocalPath(folder), &names) && names.empty();
}

bool IsPathOutside(const QString& path, const QString& base, bool bothWays) {
    const QString p = WithOneTrailingSeparator(path);
    const QString b = WithOneTrailingSeparator(base);
    if (p.startsWith(b, Qt::CaseSensitive)) {
        return false;
    }
    if (bothWays && b.startsWith(p, Qt::CaseSensitive)) {
        return false;
    }
    return true;
}

QString FormatSizeText(int64_t bytes) {
    double value = static_cast<double>(bytes) / 1048576.0;
    if (value > 1024.0) {
        return QString::asprintf("%10.2fGB", value / 1024.0);
    }
    return QString::asprintf("%10.2fMB", value);
}

bool CanRenameFolder(const QString& folder) {
    const std::string from = LocalPath(folder);
    const std::string aside = LocalPath(MakeTempFolderName(folder));
    if (!RenameNoReplace(from, aside)) {
        return false;
    }
    RenameNoReplace(aside, from);
    return true;
}

uint64_t GetFolderSize(const QString& folder) {
    const std::string path = LocalPath(folder);
    struct stat self{};
    if (folder_walk::IsMountRoot(path) || stat(path.c_str(), &self) != 0) {
        return 0;
    }
    folder_walk::AncestorFolders ancestors;
    ancestors.Enter(self);
    return FolderSize(path, &ancestors);
}

void FillRandom(void* buffer, size_t length) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t filled = 0;
    while (filled < length) {
        const ssize_t got = getrandom(bytes + filled, length - filled, 0);
        if (got > 0) {
            filled += static_cast<size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            break;
        }
    }
    if (filled == length) {
        return;
    }
    // A kernel without getrandom: the same source through its device file.
    const int device = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    while (device >= 0 && filled < length) {
        const ssize_t got = read(device, bytes + filled, length - filled);
        if (got > 0) {
            filled += static_cast<size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    if (device >= 0) {
        close(device);
    }
    std::memset(bytes + filled, 0, length - filled);  // never leave memory unset
}

bool DeleteFolderTree(const QString& folder) {
    const std::string path = LocalPath(folder);
    std::vector<std::string> names;
    struct stat self{};
    if (stat(path.c_str(), &self) != 0 || !folder_walk::ListFolder(path, &names)) {
        return false;
    }
    folder_walk::AncestorFolders ancestors;
    ancestors.Enter(self);
    DeleteTree(path, &ancestors);
    return true;
}
