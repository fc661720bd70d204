// KSPIN_LOCK: a short lock around a few pointer changes. Threads here run at one level,
// so it is a mutex; the IRQL values are kept for the calls' shape.
#pragma once

#include <mutex>

#include "platform/kernel/types.h"

class KSPIN_LOCK {
public:
    void Acquire() { mutex_.lock(); }
    void Release() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};
using PKSPIN_LOCK = KSPIN_LOCK*;

inline constexpr KIRQL PASSIVE_LEVEL = 0;

// The lock is ready once constructed; this keeps the driver's initialisation step.
inline void KeInitializeSpinLock(PKSPIN_LOCK lock) { (void)lock; }
inline void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
    lock->Acquire();
    *oldIrql = PASSIVE_LEVEL;
}
inline void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
    (void)newIrql;
    lock->Release();
}
