/*
 * Each KEVENT is a boolean state guarded by a mutex, and waiters sleep on a condition variable.
 * The Ke* functions forward to its methods and ignore the priority, wait mode and alertable
 * arguments. A synchronization event is cleared by the waiter that takes it, inside Wait and under
 * the same lock, so one Set satisfies one wait.
 */
#include "platform/kernel/events.h"

#include "platform/kernel/wait_timeout.h"

void KEVENT::Initialize(EVENT_TYPE type, bool signaled) {
    std::lock_guard lock(mutex_);
    type_ = type;
    state_ = signaled;
    if (signaled) signaled_.notify_all();
}

LONG KEVENT::Set() {
    std::lock_guard lock(mutex_);
    const bool before = state_;
    state_ = true;
    // Notified under the lock: a waiter may free the event as soon as it wakes.
    if (type_ == NotificationEvent) {
        signaled_.notify_all();
    } else {
        // One wake is enough here: the first waiter to run clears the state, and any other waiter
        // would find it false and sleep again.
        signaled_.notify_one();
    }
    return before ? 1 : 0;
}

LONG KEVENT::Reset() {
    std::lock_guard lock(mutex_);
    const bool before = state_;
    state_ = false;
    return before ? 1 : 0;
}

LONG KEVENT::State() {
    std::lock_guard lock(mutex_);
    return state_ ? 1 : 0;
}

NTSTATUS KEVENT::Wait(const LARGE_INTEGER* timeout) {
    const auto deadline = kernel::WaitDeadline(timeout);
    std::unique_lock lock(mutex_);
    // The predicate is checked again after every wake, so a spurious wake, or a signal already
    // taken by another waiter, sends the thread back to sleep.
    const auto signaled = [this] { return state_; };
    if (deadline) {
        if (!signaled_.wait_until(lock, *deadline, signaled)) return STATUS_TIMEOUT;
    } else {
        signaled_.wait(lock, signaled);
    }
    // This is cleared while the lock is still held, so no second waiter can see the same signal.
    if (type_ == SynchronizationEvent) state_ = false;
    return STATUS_SUCCESS;
}

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) { event->Initialize(type, state != FALSE); }

LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait) {
    (void)increment;
    (void)wait;
    return event->Set();
}

void KeClearEvent(PRKEVENT event) { event->Reset(); }

LONG KeResetEvent(PRKEVENT event) { return event->Reset(); }

LONG KeReadStateEvent(PRKEVENT event) { return event->State(); }

NTSTATUS KeWaitForSingleObject(PRKEVENT event, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout) {
    (void)waitReason;
    (void)waitMode;
    (void)alertable;
    return event->Wait(timeout);
}
