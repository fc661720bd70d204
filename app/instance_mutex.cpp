/*
 * Builds the per-session file paths and wraps an InstanceLock: Create clears stale files and makes
 * the lock object, Wait takes the lock, and Release or destruction gives it back.
 */
#include "app/instance_mutex.h"

QString SessionFilePath(const char* suffix) {
    const std::string folder = SessionFilesFolder();
    if (folder.empty()) {
        return {};
    }
    return QString::fromStdString(folder + "/" + kInstanceName + "-" + AuditSessionId() + suffix);
}

bool CInstanceMutex::Create() {
    const QString path = SessionFilePath(kLockSuffix);
    if (path.isEmpty()) {
        return false;
    }
    RemoveStaleInstanceFiles(SessionFilesFolder(), std::string(kInstanceName) + "-", kLockSuffix, kSocketSuffix);
    lock_ = std::make_unique<InstanceLock>(path.toStdString());
    return true;
}

// Also -1 when Create never succeeded, because lock_ is then null.
int CInstanceMutex::Wait(int milliseconds) { return lock_ != nullptr && lock_->Acquire(milliseconds) ? 0 : -1; }

void CInstanceMutex::Release() {
    if (lock_ != nullptr) {
        lock_->Release();
    }
}
