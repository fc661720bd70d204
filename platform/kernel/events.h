// Events. A notification event stays signalled until cleared and releases every waiter;
// a synchronization event releases one waiter and a satisfied wait clears it.
//
// A KEVENT is a C++ object: it lives in memory that was constructed (a member of a
// placement-constructed device extension, a local, a new'd record). KeInitializeEvent
// then gives it its type and state.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };

class KEVENT {
public:
    KEVENT() = default;
    KEVENT(const KEVENT&) = delete;
    KEVENT& operator=(const KEVENT&) = delete;

    void Initialize(EVENT_TYPE type, bool signaled);
    // Each returns the state before (1 signalled, 0 not).
    LONG Set();
    LONG Reset();
    LONG State();
    // STATUS_SUCCESS once signalled (taking the signal of a synchronization event), or
    // STATUS_TIMEOUT when timeout (see wait_timeout.h) passes first.
    NTSTATUS Wait(const LARGE_INTEGER* timeout);

private:
    std::mutex mutex_;
    std::condition_variable signaled_;
    EVENT_TYPE type_ = NotificationEvent;
    bool state_ = false;
};
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

inline constexpr KPRIORITY IO_NO_INCREMENT = 0;
inline constexpr KPRIORITY EVENT_INCREMENT = 1;

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
// increment and wait are accepted for their shape; they change nothing here.
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
void KeClearEvent(PRKEVENT event);
LONG KeResetEvent(PRKEVENT event);
LONG KeReadStateEvent(PRKEVENT event);

// Waits for an event (threads: see threads.h). Returns STATUS_SUCCESS (STATUS_WAIT_0) or
// STATUS_TIMEOUT; waits are never alerted.
NTSTATUS KeWaitForSingleObject(PRKEVENT event, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode,
                               BOOLEAN alertable, PLARGE_INTEGER timeout);
