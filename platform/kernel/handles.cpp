/*
 * Maps each handle value of a session to an object reference and its granted access. Insert raises
 * the object's handle count and stores a shared reference. Close and CloseAll take entries out
 * under the lock, and Released then lowers the count, telling the namespace when the last handle
 * is gone. ZwClose and ReferenceObjectByHandle find the table through the current KernelSession.
 */
#include "platform/kernel/handles.h"

#include <vector>

#include "platform/kernel/kernel_session.h"
#include "platform/kernel/object_namespace.h"

namespace kernel {

HANDLE HandleTable::Insert(OBJECT_HEADER* object, ACCESS_MASK grantedAccess) {
    std::lock_guard lock(mutex_);
    const uintptr_t value = nextValue_;
    // Values go 4, 8, 12 and so on, and the counter never goes back.
    nextValue_ += 4;
    // The count is raised here and lowered only in Released, so it matches the number of live
    // entries for the object.
    object->handleCount_.fetch_add(1);
    entries_.emplace(value, Entry{ObjectRef<OBJECT_HEADER>::Share(object), grantedAccess});
    return reinterpret_cast<HANDLE>(value);
}

NTSTATUS HandleTable::Reference(HANDLE handle, POBJECT_TYPE type, ObjectRef<OBJECT_HEADER>* object,
                                ACCESS_MASK* grantedAccess) {
    ObjectRef<OBJECT_HEADER> found;
    {
        std::lock_guard lock(mutex_);
        auto entry = entries_.find(reinterpret_cast<uintptr_t>(handle));
        if (entry == entries_.end()) return STATUS_INVALID_HANDLE;
        // A null type accepts an object of any type.
        if (type && entry->second.object->ObjectType() != type) return STATUS_OBJECT_TYPE_MISMATCH;
        // The copy is taken under the lock, so a Close on another thread cannot remove the entry
        // before the caller has its reference.
        found = entry->second.object;
        if (grantedAccess) *grantedAccess = entry->second.grantedAccess;
    }
    // Assigned outside the lock: whatever *object held before is given back here.
    *object = std::move(found);
    return STATUS_SUCCESS;
}

NTSTATUS HandleTable::Close(HANDLE handle) {
    Entry closed{};
    {
        std::lock_guard lock(mutex_);
        auto entry = entries_.find(reinterpret_cast<uintptr_t>(handle));
        if (entry == entries_.end()) return STATUS_INVALID_HANDLE;
        // Moving the entry out keeps its reference alive after the erase, so the release can run
        // outside the lock.
        closed = std::move(entry->second);
        entries_.erase(entry);
    }
    Released(std::move(closed));
    return STATUS_SUCCESS;
}

void HandleTable::CloseAll() {
    std::vector<Entry> closed;
    {
        std::lock_guard lock(mutex_);
        // All entries are moved out first, so the namespace callbacks and any object destruction
        // in Released run without this table's mutex.
        for (auto& [value, entry] : entries_) closed.push_back(std::move(entry));
        entries_.clear();
    }
    for (Entry& entry : closed) Released(std::move(entry));
}

// Runs without the table's lock: the namespace takes its own, and the object may go.
void HandleTable::Released(Entry entry) {
    // fetch_sub returns the old value, so 1 means this was the object's last handle.
    if (entry.object->handleCount_.fetch_sub(1) == 1) objects_.LastHandleClosed(entry.object.get());
}

NTSTATUS ReferenceObjectByHandle(HANDLE handle, POBJECT_TYPE type, ObjectRef<OBJECT_HEADER>* object,
                                 ACCESS_MASK* grantedAccess) {
    KernelSession* session = KernelSession::Current();
    // Without a current session there is no table to look in.
    if (!session) return STATUS_INVALID_DEVICE_STATE;
    return session->Handles().Reference(handle, type, object, grantedAccess);
}

}  // namespace kernel

NTSTATUS ZwClose(HANDLE handle) {
    kernel::KernelSession* session = kernel::KernelSession::Current();
    if (!session) return STATUS_INVALID_DEVICE_STATE;
    return session->Handles().Close(handle);
}
