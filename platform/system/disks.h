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
// Numbering: a disk keeps its number for as long as it stays attached, whatever other
// disks come and go meanwhile, so that a name chosen in a dialog still leads to the same
// disk when the procedure (or the driver host, in its own process) opens it. The numbers
// are kept in "<root>/disk-numbers" of the namespace root, shared by every process that
// serves or uses that root. A disk seen for the first time takes the lowest number no
// present disk holds (a number freed by a disk that went away is given again, as disk
// numbers are); disks seen together for the first time take them in their sort order:
// device number (major, then minor), loop devices after all others. Without a root to
// keep numbers in, the sort order alone numbers them.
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
    uint64_t device = 0;       // its device number (st_rdev: major and minor)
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
    uint64_t device = 0;       // st_rdev
    std::string model;         // sysfs vendor and model ("ATA Samsung SSD 870"); empty when unknown
    std::string backingFile;   // a loop device's backing file; empty for other disks
    // What the disk is, whatever number or name it has: its WWN or serial where it has
    // one, else a loop device's backing file (and offset), else this attachment's
    // sequence number. Compared, never shown.
    std::string identity;
    std::string sequence;      // sysfs "diskseq": this attachment of the medium; may be empty
    std::vector<BlockPartition> partitions;  // ascending partition number
};

// What a chosen partition is, held from the moment it is chosen until it is written or
// mounted: the same NT name must still lead to the same block device (major:minor), on
// the same disk, at the same place. A name that now leads elsewhere is refused.
struct PartitionIdentity {
    uint64_t device = 0;   // st_rdev of the partition's block device; 0: not known
    std::string disk;      // BlockDisk::identity of its disk
    uint64_t start = 0;    // bytes from the start of the disk
    uint64_t length = 0;   // bytes
    bool known() const { return device != 0; }
    bool operator==(const PartitionIdentity&) const = default;
};

// The identity of a disk's or partition's block device ("/dev/sdb2"); false when it is
// no block device.
bool IdentifyBlockDevice(const std::string& blockDevice, PartitionIdentity* identity);
// The same for the block device with this device number.
bool IdentifyBlockDeviceNumber(uint64_t device, PartitionIdentity* identity);

// The namespace root whose disk numbers are used when none is named: $TESSALINE_ROOT,
// else /run/tessaline.
std::string DiskNumberingRoot();

// The disks of the machine (from /sys/block, device nodes in /dev), numbered as the
// namespace root keeps them (see above). A root that does not exist keeps no numbers.
std::vector<BlockDisk> ListDisks(const std::string& root = DiskNumberingRoot());
// Whether /sys/block can be read at all: without it no disk has a name.
bool CanListDisks();
// The same from another sysfs block folder and device folder, numbered in sort order
// (for tests).
std::vector<BlockDisk> ListDisksIn(const std::string& sysBlock, const std::string& devFolder);
// Renumbers disks (in sort order, as ListDisksIn gives them) as the numbers file says,
// giving numbers to the disks it does not know and writing it back. The file is
// created when missing; without one (it cannot be opened) the numbers stay. The
// disks come back in number order.
void KeepDiskNumbers(const std::string& numbersFile, std::vector<BlockDisk>* disks);

// "\Device\Harddisk%d\Partition%d" and "\\.\PhysicalDrive%d".
std::u16string DiskPartitionNtPath(uint32_t disk, uint32_t partition);
std::u16string PhysicalDriveNtPath(uint32_t disk);

// The block device of "\Device\HarddiskD\PartitionP" (Partition0: the whole disk) or
// of "\\.\PhysicalDriveD" (also "\??\" and "\DosDevices\" instead of "\\.\"), case
// ignored. False when no such disk or partition exists. Fits NtDevicePathResolver.
bool ResolveDiskNtPath(std::u16string_view ntPath, std::string* blockDevice,
                       const std::string& root = DiskNumberingRoot());
// The "\Device\HarddiskD\PartitionP" name of a disk's or partition's block device
// ("/dev/sda2", or a symbolic link to it). False for other paths. Fits LinuxDeviceNamer.
bool DiskNtPathOfBlockDevice(const std::string& blockDevice, std::u16string* ntPath,
                             const std::string& root = DiskNumberingRoot());

// Opens a disk as "\\.\PhysicalDriveN" is opened (for reading and writing, bypassing
// the page cache) and reads its length in bytes. False when it cannot be opened; when
// it opens but its length cannot be read, *length is 0.
bool OpenDiskAndReadLength(const std::string& blockDevice, uint64_t* length);

// Reads length bytes at offset (both multiples of 512) from a block device, bypassing
// the page cache as unbuffered reads do. False unless exactly length bytes were read.
bool ReadBlockDeviceBytes(const std::string& blockDevice, uint64_t offset, uint32_t length,
                          std::vector<uint8_t>* bytes);
