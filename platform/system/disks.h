// The disks and partitions of the machine, as the program's device dialogs see them:
// the block devices of /sys/block, numbered so that "\Device\Harddisk%d\Partition%d"
// and "\\.\PhysicalDrive%d" name them.
//
// Which block devices are disks: every one in /sys/block with a size, except
//   - the loop devices that back our own volumes (their backing file lies in a
//     namespace root's "Device/Nimbrel/"), which are volumes, not disks;
//   - RAM disks ("ram", "zram") and optical drives ("sr").
// Other loop devices (attached, with or without a partition table) are disks.
//
// Numbering: the disks are sorted by their device number (major, then minor), with
// loop devices after all others, and numbered from 0 in that order. The kernel gives
// device numbers in the order it finds the disks, so the numbers stay the same while
// no disk comes or goes; a disk that comes later than the others is numbered last.
// Partition P is the partition whose sysfs "partition" file says P; Partition0 is the
// whole disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Media types of a disk, with the values of the platform's MEDIA_TYPE.
inline constexpr uint32_t kRemovableMedia = 11;
inline constexpr uint32_t kFixedMedia = 12;

struct BlockPartition {
    uint32_t number = 0;       // sysfs "partition", from 1
    std::string devicePath;    // "/dev/sda1"
    uint64_t start = 0;        // bytes from the start of the disk
    uint64_t length = 0;       // bytes
    uint8_t bootIndicator = 0; // 1 for an MBR primary partition marked active; else 0
};

struct BlockDisk {
    uint32_t number = 0;       // D of "\Device\HarddiskD\..."
    std::string name;          // "sda"
    std::string devicePath;    // "/dev/sda"
    uint64_t length = 0;       // bytes
    bool removable = false;    // sysfs "removable"
    uint32_t mediaType = kFixedMedia;
    std::vector<BlockPartition> partitions;  // ascending partition number
};

// The disks of the machine (from /sys/block, device nodes in /dev), numbered.
std::vector<BlockDisk> ListDisks();
// Whether /sys/block can be read at all: without it no disk has a name.
bool CanListDisks();
// The same from another sysfs block folder and device folder (for tests).
std::vector<BlockDisk> ListDisksIn(const std::string& sysBlock, const std::string& devFolder);

// "\Device\Harddisk%d\Partition%d" and "\\.\PhysicalDrive%d".
std::u16string DiskPartitionNtPath(uint32_t disk, uint32_t partition);
std::u16string PhysicalDriveNtPath(uint32_t disk);

// The block device of "\Device\HarddiskD\PartitionP" (Partition0: the whole disk) or
// of "\\.\PhysicalDriveD" (also "\??\" and "\DosDevices\" instead of "\\.\"), case
// ignored. False when no such disk or partition exists. Fits NtDevicePathResolver.
bool ResolveDiskNtPath(std::u16string_view ntPath, std::string* blockDevice);
// The "\Device\HarddiskD\PartitionP" name of a disk's or partition's block device
// ("/dev/sda2", or a symbolic link to it). False for other paths. Fits LinuxDeviceNamer.
bool DiskNtPathOfBlockDevice(const std::string& blockDevice, std::u16string* ntPath);

// Opens a disk as "\\.\PhysicalDriveN" is opened (for reading and writing, bypassing
// the page cache) and reads its length in bytes. False when it cannot be opened; when
// it opens but its length cannot be read, *length is 0.
bool OpenDiskAndReadLength(const std::string& blockDevice, uint64_t* length);

// Reads length bytes at offset (both multiples of 512) from a block device, bypassing
// the page cache as unbuffered reads do. False unless exactly length bytes were read.
bool ReadBlockDeviceBytes(const std::string& blockDevice, uint64_t offset, uint32_t length,
                          std::vector<uint8_t>* bytes);

// The encryption probe: 1024 bytes at 0x5C00 hold the magic of a volume information
// record at their offset 0x70. False also when the read fails.
bool CarriesVolumeRecordMagic(const std::string& blockDevice);
