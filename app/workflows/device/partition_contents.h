// Whether a partition visibly holds something. The partition list asks before a
// partition is encrypted when its file system is mounted with room on it or it holds an
// encrypted record; here a partition with data is often not mounted at all (another
// system's partition, a stick nobody opened), so its start is looked at as well.
#pragma once

#include <cstdint>
#include <string>

// The bytes looked at: every file system and volume label this machine knows keeps its
// signature within them (the farthest, at 64 KiB, is a btrfs superblock).
inline constexpr uint32_t kPartitionStartProbeBytes = 1024 * 1024;

// True only when the partition named by its NT device path was read and its first
// kPartitionStartProbeBytes (or all of it, when it is shorter) are zero bytes. A
// partition that cannot be read counts as holding something.
bool PartitionStartIsBlank(const std::u16string& devicePath, uint64_t partitionLength);
