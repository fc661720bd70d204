// Directory objects of the object namespace ("\Device\Nimbrel").
#pragma once

#include "platform/kernel/access_rights.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/object_attributes.h"

// Creates the directory ObjectName names (its parent must exist) and opens a handle to
// it. With OBJ_PERMANENT it stays when its handles are closed; otherwise, or once made
// temporary, it leaves the namespace, with everything in it, when its last handle closes.
NTSTATUS ZwCreateDirectoryObject(PHANDLE directoryHandle, ACCESS_MASK desiredAccess,
                                 POBJECT_ATTRIBUTES objectAttributes);

// Makes the object a handle refers to temporary.
NTSTATUS ZwMakeTemporaryObject(HANDLE handle);
