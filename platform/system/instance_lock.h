// One running program per login session: a lock file held with flock by the instance
// that runs, named for the audit session the program was started in. The session id
// survives sudo and pkexec, so the same person gets the same lock whichever way they
// start the program; another person's session gets another.
#pragma once

#include <string>

#include "platform/posix/unique_fd.h"

// The audit session id of this process (/proc/self/sessionid), or "none" when the
// kernel keeps none.
std::string AuditSessionId();

// Where the program keeps its per-session files: the namespace root, created (mode
// 0755) when missing. Empty when it cannot be made.
std::string SessionFilesFolder();

// The lock file goes when its holder lets go, and a file whose holder was killed is taken
// away by whoever finds it free; so a holder checks, once it has the lock, that the
// file it locked is still the one at the path, and starts again when it is not.
class InstanceLock {
public:
    explicit InstanceLock(std::string path) : path_(std::move(path)) {}
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock, waiting up to milliseconds for another holder to let go (0: one
    // try). False on time-out or when the file cannot be opened.
    bool Acquire(int milliseconds);
    // Lets go of the lock and removes its file (when it is still the one locked).
    void Release();
    bool Held() const { return fd_.valid(); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    UniqueFd fd_;
};

// Takes away what instances that ended without letting go (killed) left in folder: each
// lock file named "<prefix>...<lockSuffix>" that nobody holds, with the file of the same
// name ending in socketSuffix beside it (a stale socket). Files of a running instance
// stay. Returns the number of lock files removed.
int RemoveStaleInstanceFiles(const std::string& folder, const std::string& prefix, const std::string& lockSuffix,
                             const std::string& socketSuffix);
