// What names an object to be created or opened.
#pragma once

#include <string>
#include <string_view>

#include "platform/kernel/types.h"

inline constexpr ULONG OBJ_INHERIT = 0x00000002;
inline constexpr ULONG OBJ_PERMANENT = 0x00000010;
inline constexpr ULONG OBJ_EXCLUSIVE = 0x00000020;
inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
inline constexpr ULONG OBJ_OPENIF = 0x00000080;
inline constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

// Names in the object namespace are always compared without regard to (ASCII) case;
// OBJ_CASE_INSENSITIVE is accepted and changes nothing. Linux paths ("\??\/srv/a.kvx")
// keep the case rules of their file system. A root directory handle is not supported:
// names are full paths.
struct OBJECT_ATTRIBUTES {
    std::u16string ObjectName;
    ULONG Attributes = 0;
    HANDLE RootDirectory = nullptr;
    PVOID SecurityDescriptor = nullptr;  // default security only; ignored
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, std::u16string_view name, ULONG flags,
                                       HANDLE rootDirectory, PVOID securityDescriptor) {
    attributes->ObjectName.assign(name);
    attributes->Attributes = flags;
    attributes->RootDirectory = rootDirectory;
    attributes->SecurityDescriptor = securityDescriptor;
}
