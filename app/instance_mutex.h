// One running program per login session. The instance that runs holds the session's
// instance lock from its successful Wait until Release; a second one finds it held.
#pragma once

#include <QString>

#include <memory>

#include "platform/system/instance_lock.h"

// The name the lock, and the channel beside it, carry, and how their files end.
inline constexpr char kInstanceName[] = "Tessaline1.0";
inline constexpr char kLockSuffix[] = ".lock";
inline constexpr char kSocketSuffix[] = ".sock";

// The path of a per-session file of the program: "<folder>/Tessaline1.0-<session><suffix>".
QString SessionFilePath(const char* suffix);

// The lock is given back, and its file removed, by Release or when the object goes.
class CInstanceMutex {
public:
    CInstanceMutex() = default;
    ~CInstanceMutex() { Release(); }
    CInstanceMutex(const CInstanceMutex&) = delete;
    CInstanceMutex& operator=(const CInstanceMutex&) = delete;

    // Takes away the lock files and sockets killed instances of any session left, then
    // prepares the session's lock file; false when its folder cannot be made.
    bool Create();
    // 0 once this instance holds the lock (waiting up to milliseconds), -1 otherwise.
    int Wait(int milliseconds);
    void Release();

private:
    std::unique_ptr<InstanceLock> lock_;
};
