// How the program names a partition to a person: as the system does ("/dev/sdb2"),
// with its disk's model and size, its file system's label and type, and whether it
// carries one of our encrypted volumes. The NT device path
// ("\Device\Harddisk2\Partition2") stays what the lists, records and mount requests
// carry; these names stand beside it.
#pragma once

#include <QString>

#include "app/volume/disk_partition_entry.h"

// "SanDisk Ultra,14.91GB", "回环设备 /srv/disk.img,10.00GB", or the size alone (empty
// when nothing is known).
QString DiskDescription(const std::string& model, const std::string& backingFile, uint64_t size);

// The block device ("/dev/sdb2"); the NT device path when the row has none.
QString PartitionSystemName(const DISK_PARTITION_ENTRY& entry);

// The file system and its label: "ext4,标签“照片”", "ntfs", "无文件系统", or
// "本程序的加密卷" for a partition that carries our record.
QString PartitionContentText(const DISK_PARTITION_ENTRY& entry);

// The whole name, for messages and titles:
// "/dev/sdb2(磁盘 SanDisk Ultra,14.91GB;ext4,标签“照片”;9.98GB)".
QString PartitionDisplayName(const DISK_PARTITION_ENTRY& entry);

// The same for the partition an NT device path names now (a mounted device volume's
// backing path): "/dev/sdb2(磁盘 SanDisk Ultra,14.91GB)"; empty when it names none.
QString PartitionDisplayNameOfNtPath(const QString& ntPath);
