/*
 * Each interlocked list call holds the spin lock for its whole body through a scope guard. It
 * reads the neighbour it returns before changing the list.
 */
#include "platform/kernel/lists.h"

namespace {
// Holds a spin lock for a scope.
struct SpinLockGuard {
    explicit SpinLockGuard(PKSPIN_LOCK lock) : lock_(lock) { lock_->Acquire(); }
    ~SpinLockGuard() { lock_->Release(); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;
    PKSPIN_LOCK lock_;
};
}  // namespace

PLIST_ENTRY ExfInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
    SpinLockGuard guard(lock);
    // Read before inserting, since InsertTailList moves head->Blink to entry. An empty list
    // returns null.
    PLIST_ENTRY last = IsListEmpty(head) ? nullptr : head->Blink;
    InsertTailList(head, entry);
    return last;
}

PLIST_ENTRY ExfInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
    SpinLockGuard guard(lock);
    PLIST_ENTRY first = IsListEmpty(head) ? nullptr : head->Flink;
    InsertHeadList(head, entry);
    return first;
}

PLIST_ENTRY ExfInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock) {
    SpinLockGuard guard(lock);
    if (IsListEmpty(head)) return nullptr;
    return RemoveHeadList(head);
}
