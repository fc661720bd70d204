// MS-DOS device names ("T:", "NimbrelA") as the program defines and queries them: the
// links of dos_name_links.h, with what a drive letter means beyond its link. Removing a
// letter detaches its drive root, and a letter no link defines may still be shown by a
// mounted block-device file system. Lookups ignore case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system/dos_name_links.h"

// Defines name with target, or with DDD_REMOVE_DEFINITION removes it (target empty).
// Without DDD_RAW_TARGET_PATH the target is a DOS path and gets the "\??\" prefix.
// Defining a name again with the same target succeeds; with a different one it fails,
// rather than replacing a definition someone else made. Removing a drive letter also
// detaches its drive root (see drive_roots.h).
DosDeviceResult DefineDosDevice(const std::string& root, uint32_t flags, std::u16string_view name,
                                std::u16string_view target);

// The target of name: a definition in dosdevices, or for a drive letter shown by a
// mounted block-device file system, the NT name of that device. False when undefined.
bool QueryDosDevice(const std::string& root, std::u16string_view name, std::u16string* target);
