// MS-DOS device names ("T:", "NimbrelA") as they are kept: symbolic links in
// <root>/dosdevices, the link's name the DOS name in lower case, its text the NT target
// ("t:" -> "\Device\Nimbrel\Disk1"). Lookups ignore case. Only the links: what a
// name means beyond its link (the drive root of a letter, the letters of mounted file
// systems) is dos_devices.h's, above the drive roots and the volume device.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr uint32_t DDD_RAW_TARGET_PATH = 0x00000001;
inline constexpr uint32_t DDD_REMOVE_DEFINITION = 0x00000002;

enum class DosDeviceResult {
    Ok,
    InvalidName,    // empty, or holds a character a name may not hold ('/', '\', NUL)
    NotFound,       // removing or querying a name that is not defined
    AlreadyExists,  // the name is defined with a different target
    Failed,         // the file system refused
};

// Makes the link of name with target, or with DDD_REMOVE_DEFINITION removes it (target
// empty). Without DDD_RAW_TARGET_PATH the target is a DOS path and gets the "\??\"
// prefix. Making a link again with the same target succeeds; with a different one it
// fails, rather than replacing a definition someone else made.
DosDeviceResult DefineDosDeviceLink(const std::string& root, uint32_t flags, std::u16string_view name,
                                    std::u16string_view target);

// The target of a definition in dosdevices only.
bool QueryDefinedDosDevice(const std::string& root, std::u16string_view name, std::u16string* target);

// The file name a DOS name is stored under ("T:" -> "t:"); empty for an invalid name.
std::string DosDeviceFileName(std::u16string_view name);

// The drive letter ('A'..'Z') a name like "t:" or "T:" stands for; 0 for other names.
char DriveLetterOfDosName(std::u16string_view name);
