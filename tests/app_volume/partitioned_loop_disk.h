// A sparse disk image with an MBR partition table written by sfdisk, attached as a loop
// device with its partitions, for the tests of the disk list and the device procedures.
// Detached when the owner goes (declare it after the folder holding the image).
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform_format/loop_device.h"

struct PartitionLayout {
    uint32_t number;  // the table slot, from 1
    uint64_t start;   // bytes
    uint64_t length;  // bytes
    bool boot;
};

class PartitionedLoopDisk {
public:
    // Writes an image of imageSize bytes at imagePath with these partitions (type 83,
    // slots left out stay empty), lets prepare write into it, attaches it and waits until
    // the kernel shows every partition. Use with ASSERT_NO_FATAL_FAILURE.
    void Attach(const std::string& imagePath, uint64_t imageSize, const std::vector<PartitionLayout>& partitions,
                const std::function<void(std::fstream&)>& prepare = {});

    const std::string& path() const { return loop_.path(); }  // "/dev/loop4"
    void Detach() { loop_.Detach(); }
    std::string PartitionDevice(uint32_t number) const;       // "/dev/loop4p2"
    // "\Device\Harddisk<n>\Partition<number>" of this disk (0: the whole disk).
    std::u16string PartitionName(uint32_t number) const;
    // How many partitions the disk list shows for this disk.
    size_t ListedPartitionCount() const;

private:
    TestLoopDevice loop_;
};

// An ext4 file system made on a partition and mounted for one test; unmounted when the
// owner goes, unless something (the procedure under test) took it off already.
class ScopedExt4Mount {
public:
    // Makes the file system and mounts it; the caller checks mounted().
    ScopedExt4Mount(const std::string& blockDevice, const std::string& folder);
    ~ScopedExt4Mount();
    ScopedExt4Mount(const ScopedExt4Mount&) = delete;
    ScopedExt4Mount& operator=(const ScopedExt4Mount&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};
