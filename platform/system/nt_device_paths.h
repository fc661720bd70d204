// NT device names of volumes and the Linux block devices behind them.
// "\Device\Nimbrel\DiskN" is resolved here, through <root>/loop/DiskN; the disk
// enumeration registers the resolver of "\Device\HarddiskD\PartitionP" names.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Gives the Linux block device ("/dev/sda1") of an NT name; false when it names none.
using NtDevicePathResolver = std::function<bool(std::u16string_view nt, std::string* linuxPath)>;
// Gives the NT name of a Linux block device; false when it has none.
using LinuxDeviceNamer = std::function<bool(const std::string& linuxPath, std::u16string* nt)>;

// Registers the hooks (an empty function removes one). Set them at start-up, before use.
void SetNtDevicePathResolver(NtDevicePathResolver resolver);
void SetLinuxDeviceNamer(LinuxDeviceNamer namer);

// The volume device number of "\Device\Nimbrel\Disk%u" (case ignored); false otherwise.
bool ParseNimbrelDiskName(std::u16string_view nt, unsigned* number);

// The block device behind an NT name: the loop device of a Nimbrel volume, or what the
// registered resolver says. False when nothing is behind it.
bool ResolveNtDevicePath(const std::string& root, std::u16string_view nt, std::string* linuxPath);

// The NT name of a block device when the namer knows one, else the Linux path itself.
std::u16string NtNameOfBlockDevice(const std::string& linuxPath);
