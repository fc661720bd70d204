// One running program per login session. The instance that runs holds the session's
// instance lock from its successful Wait until Release; a second one finds it held.
#pragma once

#include <QString>

#include <memory>

#include "platform/system/instance_lock.h"

// The name the lock, and the channel beside it, carry.
inline constexpr char kInstanceName[] = "Tessaline1.0";

// The path of a per-session file of the program: "<folder>/Tessaline1.0-<session><suffix>".
QString SessionFilePath(const char* suffix);

// The lock is given back by Release or when the object goes.
class CInstanceMutex {
public:
    // Opens the session's lock file; false when it cannot be made.
    bool Create();
    // 0 once this instance holds the lock (waiting up to milliseconds), -1 otherwise.
    int Wait(int milliseconds);
    void Release();

private:
    std::unique_ptr<InstanceLock> lock_;
};
