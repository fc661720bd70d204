// Marks a folder encryption as running, so that a recovery never works on a folder while
// the procedure it would repair still runs, and two recoveries never run at once.
//
// The mark is an exclusive flock on the temporary folder and, once it exists, on the
// container file. The kernel drops a flock when its process ends, however it ends (a
// kill, a crash), so a lock that can be taken means nobody is working there any more.
// The driver's own locks on the container are record locks, which flock does not meet.
#pragma once

#include <QString>

#include <vector>

#include "platform/posix/unique_fd.h"

class EncryptionLock {
public:
    EncryptionLock() = default;
    EncryptionLock(const EncryptionLock&) = delete;
    EncryptionLock& operator=(const EncryptionLock&) = delete;

    // Adds the lock of path (a folder or a file; a symbolic link is never followed).
    // False when another process holds it, or path cannot be opened; nothing is added.
    bool Hold(const QString& path);

private:
    std::vector<UniqueFd> held_;  // closing one releases its lock
};
