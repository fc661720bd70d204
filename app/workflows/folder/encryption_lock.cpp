#include "app/workflows/folder/encryption_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <QFile>

bool EncryptionLock::Hold(const QString& path) {
    // O_NONBLOCK: a path that someone swapped for a fifo must not hang the open.
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    held_.push_back(std::move(fd));
    return true;
}
