#include "app/volume/folder_utilities.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/volume/file_attributes.h"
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

// The walks below go from open folder to open folder (see folder_walk.h), each holding
// its folder (self as the walk examined it) and taking the folder they started from
// (top) to stay on its mount. A walk whose folder cannot be taken back after one of its
// subfolders ends there.
uint64_t FolderSize(UniqueFd* folder, const struct stat& self, const folder_walk::WalkEntry& top,
                    folder_walk::AncestorFolders* ancestors) {
    std::vector<std::string> names;
    if (!folder_walk::ListFolder(folder->get(), &names)) {
        return 0;
    }
    uint64_t total = 0;
    for (const std::string& name : names) {
        folder_walk::WalkEntry entry;
        if (!folder_walk::StatEntry(folder->get(), name, &entry) || !folder_walk::OnSameMount(top, entry)) {
            continue;
        }
        if (S_ISREG(entry.info.st_mode)) {
            total += static_cast<uint64_t>(entry.info.st_size);
        } else if (S_ISDIR(entry.info.st_mode) && ancestors->Enter(entry.info)) {
            UniqueFd sub = folder_walk::OpenSubfolder(folder->get(), name, entry.info);
            const bool back = !sub.valid() || folder_walk::WalkInto(folder, self, std::move(sub), [&](UniqueFd* in) {
                total += FolderSize(in, entry.info, top, ancestors);
            });
            ancestors->Leave();
            if (!back) break;
        }
    }
    return total;
}

void DeleteTree(UniqueFd* folder, const struct stat& self, const folder_walk::WalkEntry& top,
                folder_walk::AncestorFolders* ancestors) {
    std::vector<std::string> names;
    if (!folder_walk::ListFolder(folder->get(), &names)) {
        return;
    }
    for (const std::string& name : names) {
        folder_walk::WalkEntry entry;
        // Another file system mounted below is left alone (a file can be a mount too).
        if (!folder_walk::StatEntry(folder->get(), name, &entry) || !folder_walk::OnSameMount(top, entry)) {
            continue;
        }
        if (!S_ISDIR(entry.info.st_mode)) {
            unlinkat(folder->get(), name.c_str(), 0);  // a symbolic link goes, never what it points to
            continue;
        }
        if (ancestors->Enter(entry.info)) {
            UniqueFd sub = folder_walk::OpenSubfolder(folder->get(), name, entry.info);
            const bool back = !sub.valid() || folder_walk::WalkInto(folder, self, std::move(sub), [&](UniqueFd* in) {
                DeleteTree(in, entry.info, top, ancestors);
            });
            ancestors->Leave();
            if (!back) return;
        }
        unlinkat(folder->get(), name.c_str(), AT_REMOVEDIR);
    }
}

// Removes every folder below folder that is empty or emptied of folders, innermost
// first. False when the folder cannot be listed, or cannot be taken back.
bool RemoveEmptySubfolders(UniqueFd* folder, const struct stat& self, const folder_walk::WalkEntry& top,
                           folder_walk::AncestorFolders* ancestors) {
    std::vector<std::string> names;
    if (!folder_walk::ListFolder(folder->get(), &names)) {
        return false;
    }
    for (const std::string& name : names) {
        folder_walk::WalkEntry entry;
        if (folder_walk::StatEntry(folder->get(), name, &entry) && S_ISDIR(entry.info.st_mode) &&
            folder_walk::OnSameMount(top, entry) && ancestors->Enter(entry.info)) {
            UniqueFd sub = folder_walk::OpenSubfolder(folder->get(), name, entry.info);
            bool emptied = false;
            const bool back = !sub.valid() || folder_walk::WalkInto(folder, self, std::move(sub), [&](UniqueFd* in) {
                emptied = RemoveEmptySubfolders(in, entry.info, top, ancestors);
            });
            ancestors->Leave();
            if (!back) return false;
            if (emptied) {
                unlinkat(folder->get(), name.c_str(), AT_REMOVEDIR);  // fails while anything is left in it
            }
        }
    }
    return true;
}

// Runs walk from the folder when it is a folder (not a link to one) that can be listed.
template <typename Walk>
bool WalkFrom(const QString& folder, Walk walk) {
    const std::string path = LocalPath(folder);
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    folder_walk::WalkEntry top;
    if (!fd.valid() || !folder_walk::StatEntry(fd.get(), "", &top) || access(path.c_str(), R_OK | X_OK) != 0) {
        return false;
    }
    folder_walk::AncestorFolders ancestors;
    ancestors.Enter(top.info);
    walk(&fd, top, &ancestors);
    return true;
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
    uint64_t total = 0;
    if (!folder_walk::IsMountRoot(LocalPath(folder))) {
        WalkFrom(folder, [&](UniqueFd* fd, const folder_walk::WalkEntry& top, folder_walk::AncestorFolders* ancestors) {
            total = FolderSize(fd, top.info, top, ancestors);
        });
    }
    return total;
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
    return WalkFrom(folder,
                    [](UniqueFd* fd, const folder_walk::WalkEntry& top, folder_walk::AncestorFolders* ancestors) {
                        DeleteTree(fd, top.info, top, ancestors);
                    });
}

bool RemoveEmptyFolders(const QString& folder) {
    bool listed = false;
    WalkFrom(folder, [&](UniqueFd* fd, const folder_walk::WalkEntry& top, folder_walk::AncestorFolders* ancestors) {
        listed = RemoveEmptySubfolders(fd, top.info, top, ancestors);
    });
    // The folder the caller named goes by its path, as the caller named it.
    return listed && rmdir(LocalPath(folder).c_str()) == 0;
}

void KeepFolderAttributes(const QString& source, const QString& destination) {
    const std::string from = LocalPath(source);
    const std::string to = LocalPath(destination);
    struct stat info{};
    if (stat(from.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        file_attributes::KeepOwnerAndExtendedAttributes(from, info, to);
        file_attributes::KeepModeAndTimes(info, to);
    }
}
