// The names the driver gives its objects and the names of the objects it talks to.
#pragma once

#include <cstdint>
#include <string>

// The object directory that holds every device of the driver.
inline constexpr char16_t kNimbrelDirectoryName[] = u"\\Device\\Nimbrel";
// The mount manager's device.
inline constexpr char16_t kMountPointManagerName[] = u"\\Device\\MountPointManager";

// "\Device\Nimbrel\Disk<n>".
std::u16string VolumeDeviceName(uint16_t deviceNumber);

// "\DosDevices\Nimbrel<c>" with c = 'A' + n: device 0's link, and the mount point the
// mount manager makes for a mounted volume. The character is 16 bits wide, so numbers
// past 65,470 wrap around as they would in a wide-character format.
std::u16string VolumeLinkName(uint16_t deviceNumber);

// The bytes of a name without its terminator, as the control records count it.
inline uint16_t NameBytes(const std::u16string& name) { return static_cast<uint16_t>(name.size() * sizeof(char16_t)); }
