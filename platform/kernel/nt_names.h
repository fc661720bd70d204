// NT names: UTF-16 paths such as "\Device\Nimbrel\Disk0" or "\DosDevices\NimbrelA",
// their components, case folding, and their conversion to the UTF-8 Linux works in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/ntstatus.h"

namespace kernel {

// Lower-cases ASCII letters only: the object namespace compares names this way, and
// the names it holds (devices, drive letters) are ASCII.
std::u16string FoldCase(std::u16string_view name);
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);
bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix);

// UTF-16 to UTF-8. Fails on an unpaired surrogate and on U+0000, which would end a
// Linux path early.
bool Utf16ToUtf8(std::u16string_view text, std::string* utf8);
// UTF-8 to UTF-16. Fails on malformed UTF-8.
bool Utf8ToUtf16(std::string_view text, std::u16string* utf16);

// Splits "\A\B\C" into {"A", "B", "C"}; "\" gives no components. The name must start
// with a backslash and have no empty component or U+0000: otherwise
// STATUS_OBJECT_NAME_INVALID and no components.
NTSTATUS SplitNtName(std::u16string_view name, std::vector<std::u16string_view>* components);

// A name in the DOS device directory: "\DosDevices\X" or its short form "\??\X".
// Returns true and X (everything after the prefix) when name has either prefix.
bool SplitDosDeviceName(std::u16string_view name, std::u16string_view* rest);

}  // namespace kernel
