/*
 * Holds an instance lock as an exclusive flock on a file opened without following links. Because a
 * releaser or a stale-file sweep may unlink the file between open and flock, the locker opens the
 * file again whenever the locked file is no longer the one at the path. RemoveStaleInstanceFiles
 * uses a zero-wait Acquire to tell a dead instance's files from a running one's.
 */
#include "platform/system/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/system/device_handle.h"

namespace {

constexpr auto kRetryInterval = std::chrono::milliseconds(20);
constexpr char kUnsetSession[] = "4294967295";  // what the kernel shows for no session

}  // namespace

std::string AuditSessionId() {
    std::ifstream file("/proc/self/sessionid");
    std::string id;
    // A missing file, an empty line and the kernel's unset value all map to "none", so processes
    // without a session share one name.
    if (!std::getline(file, id) || id.empty() || id == kUnsetSession) {
        return "none";
    }
    return id;
}

std::string SessionFilesFolder() {
    const std::string folder = NamespaceRoot();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::filesystem::create_directories(folder, error);
        // The mode is set explicitly because create_directories applies the umask. Errors from
        // both calls are ignored here and judged by the check below.
        chmod(folder.c_str(), 0755);
    }
    return std::filesystem::is_directory(folder, error) ? folder : std::string();
}

namespace {

// Whether path still names the file open as fd.
bool PathNamesFile(const std::string& path, int fd) {
    struct stat atPath{};
    struct stat open{};
    // lstat rather than stat, so a symbolic link put at the path never counts as the locked file.
    return lstat(path.c_str(), &atPath) == 0 && fstat(fd, &open) == 0 && atPath.st_dev == open.st_dev &&
           atPath.st_ino == open.st_ino;
}

}  // namespace

bool InstanceLock::Acquire(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (!fd_) {
            fd_ = UniqueFd(open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (!fd_) {
                return false;
            }
        }
        // LOCK_NB makes each try return at once; the waiting is done by the sleep below, so the
        // deadline can be checked.
        if (flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
            if (PathNamesFile(path_, fd_.get())) {
                return true;
            }
            // The file was taken away while this waited: lock the one at the path now.
            fd_.Reset();
            // The descriptor is dropped so that the next pass opens, and creates if needed, the
            // file that is now at the path.
            continue;
        }
        // EINTR is retried like a busy lock; any other flock failure gives up at once.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
        // With 0 milliseconds the deadline has already passed here, so exactly one try is made.
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(kRetryInterval);
    }
    fd_.Reset();
    return false;
}

void InstanceLock::Release() {
    // Only a file still at the path is removed, so a file that a newer holder created there is
    // never unlinked.
    if (fd_ && PathNamesFile(path_, fd_.get())) {
        unlink(path_.c_str());  // while still held, so nobody holds the file that goes
    }
    fd_.Reset();
}

int RemoveStaleInstanceFiles(const std::string& folder, const std::string& prefix, const std::string& lockSuffix,
                             const std::string& socketSuffix) {
    std::vector<std::string> lockFiles;
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator(folder, failure)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > prefix.size() + lockSuffix.size() && name.starts_with(prefix) && name.ends_with(lockSuffix) &&
            entry.is_regular_file(failure) && !entry.is_symlink(failure)) {
            lockFiles.push_back(entry.path().string());
        }
    }
    int removed = 0;
    for (const std::string& lockFile : lockFiles) {
        InstanceLock stale(lockFile);
        if (!stale.Acquire(0)) {
            continue;  // its instance runs
        }
        // Its socket goes first, while the lock keeps a new instance from making one.
        const std::string socketFile = lockFile.substr(0, lockFile.size() - lockSuffix.size()) + socketSuffix;
        struct stat info{};
        if (lstat(socketFile.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            unlink(socketFile.c_str());
        }
        stale.Release();
        ++removed;
    }
    return removed;
}
