// Whether a partition may be encrypted on this machine. Encrypting overwrites the
// partition, so the program never offers, and refuses when named, a partition that the
// running system or one of its own volumes still stands on:
//   - a whole disk rather than a partition (only the chosen partition is ever written);
//   - the file systems of the installation: "/", the system directories and the
//     namespace root (block_device_users.h);
//   - a swap area in use, as a partition or as the file system of a swap file;
//   - a member of a stack (RAID, LVM, an encrypted mapping), or a partition of a disk
//     that is one;
//   - the partition of a volume the driver serves: a device volume's own partition, or
//     the file system holding a mounted container.
// A file system that is merely mounted is no reason: it is unmounted before anything
// is written (see the device encryption procedure).
#pragma once

#include <sys/types.h>

#include <set>
#include <string>

#include "app/volume/mounted_volume.h"

enum class PartitionUse {
    Free,                // may be encrypted
    WholeDisk,           // not a partition
    RunningSystem,       // holds the installation or the namespace root
    SwapArea,            // a swap area in use lies on it
    StackMember,         // an array, volume group or encrypted mapping holds it
    HoldsMountedVolume,  // a volume the driver serves lies on it
};

class PartitionUsage {
public:
    // Reads the mount table, the swap areas in use and where the volumes the driver
    // serves (volumes, as CDriverControl::GetVolumeList gives them) lie.
    PartitionUsage(const std::string& namespaceRoot, const MountedVolumeList& volumes);

    // The use of the block device with this number (st_rdev).
    PartitionUse Of(dev_t blockDevice) const;
    // The same by path ("/dev/sdb2"); a path that is no block device counts as a whole disk.
    PartitionUse Of(const std::string& blockDevicePath) const;

private:
    std::set<dev_t> system_;
    std::set<dev_t> swap_;
    std::set<dev_t> volumes_;
};
