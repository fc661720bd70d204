// Handles: small numbers that stand for a referenced object (a directory, a thread, an
// open file) until ZwClose. A handle holds one reference to its object; closing an
// object's last handle lets a temporary object leave the namespace.
#pragma once

#include <concepts>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/object_header.h"

struct OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
};
using POBJECT_HANDLE_INFORMATION = OBJECT_HANDLE_INFORMATION*;

namespace kernel {

class ObjectNamespace;

class HandleTable {
public:
    explicit HandleTable(ObjectNamespace& objects) : objects_(objects) {}
    ~HandleTable() { CloseAll(); }
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // A new handle for the object, holding a reference of its own.
    HANDLE Insert(OBJECT_HEADER* object, ACCESS_MASK grantedAccess);
    // The object with a reference for the caller; type, if given, must match.
    NTSTATUS Reference(HANDLE handle, POBJECT_TYPE type, ObjectRef<OBJECT_HEADER>* object,
                       ACCESS_MASK* grantedAccess = nullptr);
    NTSTATUS Close(HANDLE handle);
    void CloseAll();

private:
    struct Entry {
        ObjectRef<OBJECT_HEADER> object;
        ACCESS_MASK grantedAccess;
    };
    void Released(Entry entry);

    ObjectNamespace& objects_;
    std::mutex mutex_;
    std::unordered_map<uintptr_t, Entry> entries_;
    uintptr_t nextValue_ = 4;  // values are multiples of 4 and never reused within a session
};

// The handle of the running kernel layer's table: STATUS_INVALID_DEVICE_STATE without one.
NTSTATUS ReferenceObjectByHandle(HANDLE handle, POBJECT_TYPE type, ObjectRef<OBJECT_HEADER>* object,
                                 ACCESS_MASK* grantedAccess = nullptr);

}  // namespace kernel

// The object behind a handle, with a reference the caller gives back with
// ObfDereferenceObject. T is the object's class (KTHREAD for a thread handle); another
// kind of object gives STATUS_OBJECT_TYPE_MISMATCH. Kernel-mode callers are not checked
// against the handle's granted access.
template <class T>
    requires std::derived_from<T, OBJECT_HEADER>
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, T** object,
                                   POBJECT_HANDLE_INFORMATION handleInformation) {
    (void)desiredAccess;
    (void)accessMode;
    kernel::ObjectRef<OBJECT_HEADER> found;
    ACCESS_MASK granted = 0;
    NTSTATUS status = kernel::ReferenceObjectByHandle(handle, objectType, &found, &granted);
    if (!NT_SUCCESS(status)) return status;
    T* typed = dynamic_cast<T*>(found.get());
    if (!typed) return STATUS_OBJECT_TYPE_MISMATCH;
    found.Release();
    *object = typed;
    if (handleInformation) *handleInformation = {0, granted};
    return STATUS_SUCCESS;
}

// Closes a handle of any kind.
NTSTATUS ZwClose(HANDLE handle);
