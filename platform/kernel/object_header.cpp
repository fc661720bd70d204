/*
 * Defines one static OBJECT_TYPE per kind of object and exports each through a pointer to a
 * pointer, so callers write *IoDeviceObjectType to reach the type. The reference-count functions
 * forward to the object's own counter and accept null.
 */
#include "platform/kernel/object_header.h"

namespace {
OBJECT_TYPE directoryType{"Directory"};
OBJECT_TYPE symbolicLinkType{"SymbolicLink"};
OBJECT_TYPE deviceType{"Device"};
OBJECT_TYPE fileType{"File"};
OBJECT_TYPE threadType{"Thread"};
OBJECT_TYPE tokenType{"Token"};

POBJECT_TYPE directoryTypePointer = &directoryType;
POBJECT_TYPE symbolicLinkTypePointer = &symbolicLinkType;
POBJECT_TYPE deviceTypePointer = &deviceType;
POBJECT_TYPE fileTypePointer = &fileType;
POBJECT_TYPE threadTypePointer = &threadType;
POBJECT_TYPE tokenTypePointer = &tokenType;
}  // namespace

POBJECT_TYPE* ObDirectoryObjectType = &directoryTypePointer;
POBJECT_TYPE* ObSymbolicLinkObjectType = &symbolicLinkTypePointer;
POBJECT_TYPE* IoDeviceObjectType = &deviceTypePointer;
POBJECT_TYPE* IoFileObjectType = &fileTypePointer;
POBJECT_TYPE* PsThreadType = &threadTypePointer;
POBJECT_TYPE* SeTokenObjectType = &tokenTypePointer;

void ObfReferenceObject(OBJECT_HEADER* object) {
    if (object) object->Reference();
}

// A null object gives 0, the same value returned when a real object's last reference goes.
LONG_PTR ObfDereferenceObject(OBJECT_HEADER* object) {
    return object ? object->Dereference() : 0;
}
