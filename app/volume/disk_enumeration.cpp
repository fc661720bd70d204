// CDriverControl's list of disks and partitions for the device dialogs: every disk
// named "\Device\HarddiskD\Partition0", each followed by its partitions with their
// drive letters, sizes, free space, and whether they hold the installation (or
// anything else the running system stands on, partition_usage.h) or carry a volume
// information record.
//
// The disk names are the block devices of /sys/block, numbered as platform/system/
// disks.h numbers them. One listing, read when an enumeration starts, answers all of
// its 64 x 32 name queries, so that /sys/block is scanned once rather than per name.
// A drive letter leads to a partition when its target is the partition's own name:
// that is how letters of partitions are defined (a temporary letter is defined with
// the partition's name, a mounted file system's letter names its block device so),
// so the partition names are the targets the letter map is looked up with.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/volume/driver_control.h"
#include "app/volume/encryption_probe.h"
#include "app/volume/partition_usage.h"
#include "app/volume/temporary_drive_letter.h"
#include "platform/posix/mount_table.h"
#include "platform/system/block_device_users.h"
#include "platform/system/disks.h"
#include "platform/system/drive_roots.h"
#include "platform/system/logical_drives.h"
#include "platform/system/volume_device.h"

namespace {

constexpr uint32_t kDiskNumbers = 64;       // "\Device\Harddisk0" to "\Device\Harddisk63"
constexpr uint32_t kPartitionNumbers = 32;  // Partition0 (the whole disk) to Partition31

std::u16string DosName(uint8_t letter) { return std::u16string{static_cast<char16_t>(letter), u':'}; }

bool BlockDeviceNumber(const std::string& path, dev_t* device) {
    struct stat info{};
    if (stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) {
        return false;
    }
    *device = info.st_rdev;
    return true;
}

void SetDevicePath(const std::u16string& path, DISK_PARTITION_ENTRY* row) {
    const size_t length = std::min(path.size(), kDiskPartitionPathChars - 1);
    std::copy_n(path.begin(), length, row->DevicePath);
    std::fill(row->DevicePath + length, row->DevicePath + kDiskPartitionPathChars, u'\0');
}

// The names the enumeration reads through: the DOS names of the namespace root and
// the disk names of /sys/block. When either is missing no name can be read at all,
// the one failure of a whole enumeration (as a system library that cannot be loaded
// is where the names are read on other systems).
bool NamesReadable(const std::string& root) {
    std::error_code failure;
    return std::filesystem::is_directory(root, failure) && CanListDisks();
}

// How the system names the partition and what it is (PartitionDetails).
void FillDetails(const BlockDisk& disk, const BlockPartition& partition, DISK_PARTITION_ENTRY* row) {
    PartitionDetails& details = row->Details;
    details.blockDevice = partition.devicePath;
    details.diskModel = disk.model;
    details.diskBackingFile = disk.backingFile;
    details.diskSize = disk.length;
    ProbeFileSystem(partition.devicePath, &details.fileSystem, &details.label);
    if (!IdentifyBlockDevice(partition.devicePath, &details.identity)) {
        details.identity = {};
    }
}

// The volumes the driver serves now; none while the driver is not open.
MountedVolumeList ServedVolumes(CDriverControl& control) {
    MountedVolumeList volumes;
    control.GetVolumeList(&volumes);
    return volumes;
}

}  // namespace

// What one enumeration reads once and measures every row against.
struct CDriverControl::DiskSnapshot {
    DiskSnapshot(const std::string& root, const MountedVolumeList& volumes);
    DiskSnapshot(const DiskSnapshot&) = delete;
    DiskSnapshot& operator=(const DiskSnapshot&) = delete;

    const BlockDisk* FindDisk(uint32_t number) const;
    // The target of "\Device\Harddisk<disk>\Partition<partition>": the name itself, as
    // drive letters of partitions name it. False when there is no such disk or partition.
    bool DiskLinkTarget(uint32_t disk, uint32_t partition, std::u16string* target) const;
    // Bytes free to the caller on the file system of a block device; 0 when none is mounted.
    uint64_t FreeBytes(dev_t device) const;

    std::vector<BlockDisk> disks;
    std::map<dev_t, const BlockPartition*> partitionsByDevice;  // points into disks
    std::map<dev_t, const BlockDisk*> disksByPartition;         // points into disks
    // What the running system and the driver's volumes stand on: such partitions are
    // marked system, so that the device dialogs never offer them.
    PartitionUsage usage;
    std::map<dev_t, std::string> mountPoints;  // one mount of each mounted block device
};

CDriverControl::DiskSnapshot::DiskSnapshot(const std::string& root, const MountedVolumeList& volumes)
    : disks(ListDisks()), usage(root, volumes) {
    for (const BlockDisk& disk : disks) {
        for (const BlockPartition& partition : disk.partitions) {
            dev_t device = 0;
            if (BlockDeviceNumber(partition.devicePath, &device)) {
                partitionsByDevice[device] = &partition;
                disksByPartition[device] = &disk;
            }
        }
    }

    for (const MountEntry& entry : ReadMountTable()) {
        if (const dev_t device = MountedBlockDevice(entry); device != 0) {
            mountPoints.emplace(device, entry.mountPoint);
        }
    }
}

const BlockDisk* CDriverControl::DiskSnapshot::FindDisk(uint32_t number) const {
    for (const BlockDisk& disk : disks) {
        if (disk.number == number) {
            return &disk;
        }
    }
    return nullptr;
}

bool CDriverControl::DiskSnapshot::DiskLinkTarget(uint32_t disk, uint32_t partition, std::u16string* target) const {
    const BlockDisk* listed = FindDisk(disk);
    if (listed == nullptr) {
        return false;
    }
    if (partition != 0 && std::none_of(listed->partitions.begin(), listed->partitions.end(),
                                       [&](const BlockPartition& p) { return p.number == partition; })) {
        return false;
    }
    *target = DiskPartitionNtPath(disk, partition);
    return true;
}

uint64_t CDriverControl::DiskSnapshot::FreeBytes(dev_t device) const {
    const auto mounted = mountPoints.find(device);
    struct statvfs info{};
    if (mounted == mountPoints.end() || statvfs(mounted->second.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

bool CDriverControl::EnumerateDisks(DiskPartitionList* list) {
    list->clear();
    if (!NamesReadable(Root())) {
        return false;
    }
    InstallSystemResolvers();  // letters of mounted file systems name their disks
    const DiskSnapshot snapshot(Root(), ServedVolumes(*this));

    // Letter map, from 'Z' down to 'B' ('A' is never looked at): when several letters
    // lead to one target, the lowest is stored last and wins. Only a listed letter can
    // have a target, so the others are not asked.
    const std::vector<char> listed = LogicalDriveLetters(Root());
    std::map<std::u16string, uint8_t> letterOfTarget;
    for (uint8_t letter = 'Z'; letter >= 'B'; --letter) {
        std::u16string target;
        if (std::binary_search(listed.begin(), listed.end(), static_cast<char>(letter)) &&
            QueryLinkTarget(u"\\DosDevices\\" + DosName(letter), &target)) {
            letterOfTarget[target] = letter;
        }
    }

    for (uint32_t disk = 0; disk < kDiskNumbers; ++disk) {
        std::u16string target;
        if (!snapshot.DiskLinkTarget(disk, 0, &target)) {
            continue;  // no such disk; every disk number is tried
        }
        DISK_PARTITION_ENTRY diskRow{};
        SetDevicePath(DiskPartitionNtPath(disk, 0), &diskRow);
        GetDiskEntry(snapshot, disk, &diskRow);
        list->push_back(diskRow);  // also when the disk cannot be opened

        for (uint32_t partition = 1; partition < kPartitionNumbers; ++partition) {
            // Partitions keep the numbers of their table's slots, so the numbers can
            // have gaps (an empty slot, logical partitions from 5): a missing number is
            // passed over, not taken for the end of the disk.
            if (!snapshot.DiskLinkTarget(disk, partition, &target)) {
                continue;
            }
            DISK_PARTITION_ENTRY row{};
            SetDevicePath(DiskPartitionNtPath(disk, partition), &row);
            const auto own = letterOfTarget.find(target);
            row.DriveLetter = own != letterOfTarget.end() ? own->second : 0;
            if (GetPartitionEntry(snapshot, &row)) {
                list->push_back(row);
            }
        }
    }
    return true;
}

bool CDriverControl::GetDiskEntry(uint32_t disk, DISK_PARTITION_ENTRY* row) {
    InstallSystemResolvers();
    const DiskSnapshot snapshot(Root(), ServedVolumes(*this));
    return GetDiskEntry(snapshot, disk, row);
}

bool CDriverControl::GetPartitionEntry(DISK_PARTITION_ENTRY* row) {
    InstallSystemResolvers();
    const DiskSnapshot snapshot(Root(), ServedVolumes(*this));
    return GetPartitionEntry(snapshot, row);
}

bool CDriverControl::GetDiskEntry(const DiskSnapshot& snapshot, uint32_t disk, DISK_PARTITION_ENTRY* row) {
    row->Kind = kDiskRow;
    row->DiskIndex = static_cast<uint8_t>(disk);
    const BlockDisk* listed = snapshot.FindDisk(disk);
    uint64_t length = 0;
    if (listed == nullptr || !OpenDiskAndReadLength(listed->devicePath, &length)) {
        return false;
    }
    row->Size = length;
    row->Removable = listed->mediaType == kRemovableMedia ? 1 : 0;
    return true;
}

bool CDriverControl::GetPartitionEntry(const DiskSnapshot& snapshot, DISK_PARTITION_ENTRY* row) {
    row->Kind = kPartitionRow;
    row->System = 0;
    row->Encrypted = 0;

    // Declared before the handle, so that the handle is closed before the letter goes.
    TemporaryDriveLetter temporary(*this, Root());
    uint8_t letter = row->DriveLetter;
    if (letter == 0) {
        if (!temporary.Define(DevicePathText(*row))) {
            return false;
        }
        letter = temporary.letter();
    }

    std::unique_ptr<VolumeHandle> handle;
    PARTITION_INFORMATION_LINUX partition;
    if (!VolumeHandle::Open(Root(), static_cast<char>(letter), true, &handle) ||
        !handle->GetPartitionInfo(&partition)) {
        return false;
    }
    row->Size = static_cast<uint64_t>(partition.PartitionLength);

    // The boot indicator, the installation and the free space belong to the block
    // device the letter led to.
    dev_t device = 0;
    if (BlockDeviceNumber(handle->BlockDevice(), &device)) {
        const auto listed = snapshot.partitionsByDevice.find(device);
        if (listed != snapshot.partitionsByDevice.end()) {
            row->Boot = listed->second->bootIndicator;
            FillDetails(*snapshot.disksByPartition.at(device), *listed->second, row);
        }
        row->System = snapshot.usage.Of(device) != PartitionUse::Free ? 1 : 0;
        row->Free = snapshot.FreeBytes(device);
    }
    // A read that fails leaves the partition unmarked; it does not fail the row.
    row->Encrypted = CarriesVolumeRecordMagic(handle->BlockDevice()) ? 1 : 0;
    return true;
}
