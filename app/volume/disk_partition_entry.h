// One row of the disk and partition list the device dialogs pick from: every disk,
// each followed by its partitions (see CDriverControl::EnumerateDisks). A row starts
// zero-filled; whatever cannot be read stays 0.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/disks.h"

inline constexpr size_t kDiskPartitionPathChars = 64;  // UTF-16 units, terminator included

// What the system calls a partition row's partition, for the person choosing it, and
// what it is, for the procedures that must find that very partition again.
struct PartitionDetails {
    std::string blockDevice;      // "/dev/sdb2"
    std::string diskModel;        // vendor and model of its disk; empty when unknown
    std::string diskBackingFile;  // the image behind a loop disk; empty for other disks
    uint64_t diskSize = 0;        // bytes of its whole disk
    std::string label;            // its file system's label; empty for none
    std::string fileSystem;       // "ext4", "ntfs", ...; empty when none is recognised
    PartitionIdentity identity;   // as it was when listed
};

struct DISK_PARTITION_ENTRY {
    uint8_t Kind;         // 0 a disk, 1 a partition
    uint8_t DiskIndex;    // disk row: the disk's number; partition row: 0
    uint8_t Removable;    // disk row: 1 when its media are removable
    uint8_t System;       // partition row: 1 when the running system stands on it: the
                          // installation's folders, swap, a stack, a served volume (partition_usage.h)
    uint8_t Boot;         // partition row: its boot indicator
    uint8_t Encrypted;    // partition row: 1 when it carries a volume information record's magic
    uint8_t DriveLetter;  // partition row: its own drive letter ('B'..'Z'), 0 when it has none
    char16_t DevicePath[kDiskPartitionPathChars];  // "\Device\Harddisk%d\Partition%d", zero-terminated
    uint64_t Size;        // bytes of the whole disk, or of the partition
    uint64_t Free;        // partition row: bytes free to the caller on its file system
    PartitionDetails Details;  // partition row: filled when listed; empty otherwise
};

inline constexpr uint8_t kDiskRow = 0;
inline constexpr uint8_t kPartitionRow = 1;

using DiskPartitionList = std::vector<DISK_PARTITION_ENTRY>;

// The row's device path as text.
inline std::u16string DevicePathText(const DISK_PARTITION_ENTRY& row) {
    const char16_t* end = std::find(row.DevicePath, row.DevicePath + kDiskPartitionPathChars, u'\0');
    return std::u16string(row.DevicePath, end);
}
