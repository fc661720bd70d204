// Symbolic links. A link in the DOS device directory ("\DosDevices\NimbrelA", the same as
// "\??\NimbrelA") is a file on disk, <root>/dosdevices/nimbrela, whose link text is the
// target, so that other processes see it; any other link lives in the object namespace.
#pragma once

#include <string_view>

#include "platform/kernel/ntstatus.h"

// STATUS_OBJECT_NAME_COLLISION if the link exists.
NTSTATUS IoCreateSymbolicLink(std::u16string_view symbolicLinkName, std::u16string_view deviceName);
// STATUS_OBJECT_NAME_NOT_FOUND if there is no such link.
NTSTATUS IoDeleteSymbolicLink(std::u16string_view symbolicLinkName);
