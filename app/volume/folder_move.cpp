// MoveFolderContents: the move of a folder's files onto a new volume.
//
// The one promise that matters: whatever happens part-way (a full disk, an I/O
// error, a crash), every file is whole in the source or whole in the destination.
// Within one file system a file is renamed, which is atomic. Between file systems it
// is copied under a temporary name in the destination, synced, renamed into place,
// the folder synced, and only then is the source removed; a failed copy removes its
// temporary file and leaves the source as it was.
//
// Kept on a copy: the mode bits, the access and modification times, and, when run
// as root, the owner and group. Extended attributes and ACLs are not copied.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/volume/folder_utilities.h"
#include "app/volume/folder_walk.h"
#include "platform/kernel/unique_fd.h"

using kernel::UniqueFd;

using folder_walk::DisplayPath;

namespace {

constexpr size_t kCopyChunk = 1024 * 1024;

void Report(MOVE_PROGRESS_CONTEXT* context, const QString& path, uint64_t bytesDone) {
    if (context->callback != nullptr) {
        context->callback->OnCopyProgress(path, bytesDone);
    }
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A temporary entry in a folder, removed when the owner goes unless kept. The name
// is short, so any name can be moved without exceeding the file system's limit.
class TemporaryEntry {
public:
    explicit TemporaryEntry(const std::string& folder) : folder_(folder) {}
    ~TemporaryEntry() {
        if (!path_.empty() && !kept_) {
            unlink(path_.c_str());
        }
    }
    TemporaryEntry(const TemporaryEntry&) = delete;
    TemporaryEntry& operator=(const TemporaryEntry&) = delete;

    // Creates a new regular file, mode 0600 until the copy is complete.
    int CreateFile() {
        for (unsigned attempt = 0; attempt < 1000; ++attempt) {
            const std::string candidate = NextName(attempt);
            const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                path_ = candidate;
                return fd;
            }
            if (errno != EEXIST) {
                return -1;
            }
        }
        return -1;
    }

    // Creates a symbolic link with the given link text.
    bool CreateSymlink(const std::string& target) {
        for (unsigned attempt = 0; attempt < 1000; ++attempt) {
            const std::string candidate = NextName(attempt);
            if (symlink(target.c_str(), candidate.c_str()) == 0) {
                path_ = candidate;
                return true;
            }
            if (errno != EEXIST) {
                return false;
            }
        }
        return false;
    }

    // Renames the entry to its final name (replacing what is there) and keeps it.
    bool RenameTo(const std::string& destination) {
        if (rename(path_.c_str(), destination.c_str()) != 0) {
            return false;
        }
        kept_ = true;
        return true;
    }

    const std::string& path() const { return path_; }

private:
    std::string NextName(unsigned attempt) const {
        return folder_ + "/.tessaline-move-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    }

    std::string folder_;
    std::string path_;
    bool kept_ = false;
};

bool SyncFolder(const std::string& folder) {
    UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && fsync(fd.get()) == 0;
}

bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Owner first: changing the owner clears the set-id bits that the mode then restores.
// Failures are ignored, as some file systems keep neither owners nor modes.
void KeepOwnerModeAndTimes(int fd, const struct stat& source) {
    if (geteuid() == 0) {
        (void)fchown(fd, source.st_uid, source.st_gid);
    }
    (void)fchmod(fd, source.st_mode & 07777);
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    (void)futimens(fd, times);
}

// Copies one regular file between file systems; see the top of this file.
bool CopyFileAcross(const std::string& source, const std::string& destination, MOVE_PROGRESS_CONTEXT* context) {
    UniqueFd in(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info{};
    if (!in.valid() || fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    TemporaryEntry partial(ParentOf(destination));
    UniqueFd out(partial.CreateFile());
    if (!out.valid()) {
        return false;
    }
    std::vector<char> buffer(kCopyChunk);
    uint64_t copied = 0;
    Report(context, context->currentName, context->bytesDone);
    for (;;) {
        const ssize_t got = read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            break;
        }
        if (!WriteAll(out.get(), buffer.data(), static_cast<size_t>(got))) {
            return false;
        }
        copied += static_cast<uint64_t>(got);
        Report(context, context->currentName, context->bytesDone + copied);
    }
    KeepOwnerModeAndTimes(out.get(), info);
    if (fsync(out.get()) != 0 || !out.Close()) {
        return false;
    }
    if (!partial.RenameTo(destination) || !SyncFolder(ParentOf(destination))) {
        return false;  // the source is untouched; a copy in place is whole
    }
    if (unlink(source.c_str()) != 0) {
        return false;  // whole in both places: nothing is lost, but the move is not done
    }
    context->bytesDone += copied;
    return true;
}

// Recreates one symbolic link between file systems, with the same link text.
bool CopySymlinkAcross(const std::string& source, const std::string& destination) {
    struct stat info{};
    if (lstat(source.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return false;
    }
    std::vector<char> text(static_cast<size_t>(info.st_size) + 1 > PATH_MAX ? static_cast<size_t>(info.st_size) + 1
                                                                               : PATH_MAX);
    const ssize_t length = readlink(source.c_str(), text.data(), text.size());
    if (length < 0 || static_cast<size_t>(length) >= text.size()) {
        return false;
    }
    TemporaryEntry partial(ParentOf(destination));
    if (!partial.CreateSymlink(std::string(text.data(), static_cast<size_t>(length)))) {
        return false;
    }
    if (geteuid() == 0) {
        (void)lchown(partial.path().c_str(), info.st_uid, info.st_gid);
    }
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    (void)utimensat(AT_FDCWD, partial.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    if (!partial.RenameTo(destination) || !SyncFolder(ParentOf(destination))) {
        return false;
    }
    return unlink(source.c_str()) == 0;
}

// One file or symbolic link: a rename when both folders share a file system.
bool MoveEntry(const std::string& source, const std::string& destination, const struct stat& info,
               MOVE_PROGRESS_CONTEXT* context) {
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        return false;  // devices, pipes and sockets are not data to carry onto a volume
    }
    if (rename(source.c_str(), destination.c_str()) == 0) {
        if (S_ISREG(info.st_mode)) {
            context->bytesDone += static_cast<uint64_t>(info.st_size);
        }
        return true;
    }
    if (errno != EXDEV) {
        return false;
    }
    return S_ISREG(info.st_mode) ? CopyFileAcross(source, destination, context)
                                 : CopySymlinkAcross(source, destination);
}

bool MoveContents(const std::string& source, const std::string& destination, MOVE_PROGRESS_CONTEXT* context,
                  folder_walk::AncestorFolders* ancestors) {
    std::vector<std::string> names;
    if (!folder_walk::ListFolder(source, &names)) {
        return false;
    }
    for (const std::string& name : names) {
        const std::string from = source + "/" + name;
        const std::string to = destination + "/" + name;
        struct stat info{};
        if (lstat(from.c_str(), &info) != 0) {
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            if (!ancestors->Enter(info)) {
                return false;  // the tree contains itself
            }
            bool moved = mkdir(to.c_str(), 0700) == 0;
            if (moved) {
                Report(context, DisplayPath(from), context->bytesDone);
                moved = MoveContents(from, to, context, ancestors);
            }
            ancestors->Leave();
            if (!moved) {
                return false;
            }
            // Created 0700 so that the move can fill it whatever the source's mode.
            if (geteuid() == 0) {
                (void)lchown(to.c_str(), info.st_uid, info.st_gid);
            }
            (void)chmod(to.c_str(), info.st_mode & 07777);
            const struct timespec times[2] = {info.st_atim, info.st_mtim};
            (void)utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
            continue;
        }
        context->currentName = DisplayPath(name);
        Report(context, DisplayPath(from), context->bytesDone);
        if (!MoveEntry(from, to, info, context)) {
            return false;
        }
    }
    return true;
}

// True when destination is source or lies below it: the move would chase itself.
bool DestinationInsideSource(const std::string& source, const std::string& destination) {
    char* realSource = realpath(source.c_str(), nullptr);
    char* realDestination = realpath(destination.c_str(), nullptr);
    bool inside = true;  // unresolvable paths are refused
    if (realSource != nullptr && realDestination != nullptr) {
        inside = !IsPathOutside(QString::fromLocal8Bit(realDestination), QString::fromLocal8Bit(realSource), false);
    }
    std::free(realSource);
    std::free(realDestination);
    return inside;
}

}  // namespace

bool MoveFolderContents(const QString& source, const QString& destination, ICopyCallBack* callback) {
    const std::string from = folder_walk::LocalPath(source);
    const std::string to = folder_walk::LocalPath(destination);
    struct stat info{};
    if (stat(from.c_str(), &info) != 0 || DestinationInsideSource(from, to)) {
        return false;
    }
    MOVE_PROGRESS_CONTEXT context;
    context.callback = callback;
    folder_walk::AncestorFolders ancestors;
    ancestors.Enter(info);
    return MoveContents(from, to, &context, &ancestors);
}
