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

// "\DosDevices\Nimbrel<letters>": device 0's link, and the mount point the mount
// manager makes for a mounted volume. Devices 0 to 25 get one letter, 'A' + n (NimbrelA
// to NimbrelZ); later ones count on as spreadsheet columns do: 26 is NimbrelAA, 27
// NimbrelAB, 701 NimbrelZZ, 702 NimbrelAAA, up to NimbrelCRXO for the last number.
std::u16string VolumeLinkName(uint16_t deviceNumber);

// The bytes of a name without its terminator, as the control records count it.
inline uint16_t NameBytes(const std::u16string& name) { return static_cast<uint16_t>(name.size() * sizeof(char16_t)); }
