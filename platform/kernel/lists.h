// Doubly linked lists threaded through the records they hold (LIST_ENTRY), the
// interlocked forms that change a list under a spin lock, and CONTAINING_RECORD to get
// from an entry back to its record.
#pragma once

#include <cstddef>
#include <type_traits>

#include "platform/kernel/spin_lock.h"

struct LIST_ENTRY {
    LIST_ENTRY* Flink;
    LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;

inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }

inline bool IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }

inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
    PLIST_ENTRY last = head->Blink;
    entry->Flink = head;
    entry->Blink = last;
    last->Flink = entry;
    head->Blink = entry;
}

inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry) {
    PLIST_ENTRY first = head->Flink;
    entry->Flink = first;
    entry->Blink = head;
    first->Blink = entry;
    head->Flink = entry;
}

// Returns whether the list is empty afterwards.
inline bool RemoveEntryList(PLIST_ENTRY entry) {
    PLIST_ENTRY before = entry->Blink;
    PLIST_ENTRY after = entry->Flink;
    before->Flink = after;
    after->Blink = before;
    return before == after;
}

// The first entry, taken off the list. The list must not be empty.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
    PLIST_ENTRY first = head->Flink;
    RemoveEntryList(first);
    return first;
}

// Under lock. Both return the entry that was last (first) before, or null if the list
// was empty.
PLIST_ENTRY ExfInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock);
PLIST_ENTRY ExfInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock);
// Under lock: the first entry taken off the list, or null if it was empty.
PLIST_ENTRY ExfInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock);

inline PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
    return ExfInterlockedInsertTailList(head, entry, lock);
}
inline PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
    return ExfInterlockedInsertHeadList(head, entry, lock);
}
inline PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock) {
    return ExfInterlockedRemoveHeadList(head, lock);
}

namespace kernel {
template <class Record>
Record* ContainingRecordAt(void* address, size_t fieldOffset) {
    // offsetof is only defined for standard-layout records.
    static_assert(std::is_standard_layout_v<Record>, "CONTAINING_RECORD needs a standard-layout record");
    return reinterpret_cast<Record*>(static_cast<char*>(address) - fieldOffset);
}
}  // namespace kernel

// The record of type `type` whose member `field` (it may be nested: Tail.Overlay.ListEntry)
// lies at address.
#define CONTAINING_RECORD(address, type, field) (::kernel::ContainingRecordAt<type>((address), offsetof(type, field)))
