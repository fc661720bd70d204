/*
 * Creates directory objects under absolute names in the current session's namespace and opens a
 * handle to each, and clears the permanent mark of any object reached through a handle.
 */
#include "platform/kernel/directory_objects.h"

#include <new>

#include "platform/kernel/kernel_session.h"

NTSTATUS ZwCreateDirectoryObject(PHANDLE directoryHandle, ACCESS_MASK desiredAccess,
                                 POBJECT_ATTRIBUTES objectAttributes) {
    if (!directoryHandle || !objectAttributes) return STATUS_INVALID_PARAMETER;
    kernel::KernelSession* session = kernel::KernelSession::Current();
    if (!session) return STATUS_INVALID_DEVICE_STATE;
    // Names relative to another directory are refused; only full names are inserted.
    if (objectAttributes->RootDirectory) return STATUS_NOT_SUPPORTED;

    auto directory = kernel::ObjectRef<OBJECT_DIRECTORY>::Adopt(new (std::nothrow) OBJECT_DIRECTORY());
    if (!directory) return STATUS_INSUFFICIENT_RESOURCES;
    // The mark is set before insertion, so the directory enters the namespace already permanent or
    // temporary.
    directory->SetPermanent(objectAttributes->Attributes & OBJ_PERMANENT);
    NTSTATUS status = session->Objects().Insert(objectAttributes->ObjectName, directory.get());
    if (!NT_SUCCESS(status)) return status;
    *directoryHandle = session->Handles().Insert(directory.get(), desiredAccess);
    return STATUS_SUCCESS;
}

NTSTATUS ZwMakeTemporaryObject(HANDLE handle) {
    kernel::ObjectRef<OBJECT_HEADER> object;
    // No object type is given, so a handle to an object of any kind is accepted.
    if (NTSTATUS status = kernel::ReferenceObjectByHandle(handle, nullptr, &object); !NT_SUCCESS(status)) {
        return status;
    }
    object->SetPermanent(false);
    return STATUS_SUCCESS;
}
