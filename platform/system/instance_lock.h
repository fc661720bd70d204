// One running program per login session: a lock file held with flock by the instance
// that runs, named for the audit session the program was started in. The session id
// survives sudo and pkexec, so the same person gets the same lock whichever way they
// start the program; another person's session gets another.
#pragma once

#include <string>

#include "platform/kernel/unique_fd.h"

// The audit session id of this process (/proc/self/sessionid), or "none" when the
// kernel keeps none.
std::string AuditSessionId();

// Where the program keeps its per-session files: the namespace root, created (mode
// 0755) when missing. Empty when it cannot be made.
std::string SessionFilesFolder();

class InstanceLock {
public:
    explicit InstanceLock(std::string path) : path_(std::move(path)) {}
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock, waiting up to milliseconds for another holder to let go (0: one
    // try). False on time-out or when the file cannot be opened.
    bool Acquire(int milliseconds);
    void Release() { fd_.Reset(); }
    bool Held() const { return fd_.valid(); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    kernel::UniqueFd fd_;
};
