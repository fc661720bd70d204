/*
 * Builds loop-device disks for tests. Attach creates a sparse image, pipes a partition script to
 * sfdisk and lets the caller patch bytes. It then attaches the image with partition scanning and
 * polls until each partition node exists and the disk list shows the same count. PartitionDevice
 * and PartitionName derive per-partition names from the loop path and from the disk's NT-style
 * name. ScopedExt4Mount formats a device and mounts it, and on destruction unmounts until nothing
 * is mounted on its folder.
 */
#include "tests/app_volume/partitioned_loop_disk.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/system/disks.h"
#include "tests/system/child_process.h"
#include "tests/system/system_probes.h"

namespace {

// sfdisk's script for an MBR with these partitions, slots named so that a slot left out
// stays empty.
std::string SfdiskScript(const std::vector<PartitionLayout>& partitions) {
    // sfdisk takes start and size in 512-byte sectors. A partition at byte 1048576 with length
    // 4194304 becomes "start=2048, size=8192", and the name disk.img<number> puts each entry in
    // its own slot.
    std::string script = "label: dos\n";
    for (const PartitionLayout& p : partitions) {
        script += "disk.img" + std::to_string(p.number) + " : start=" + std::to_string(p.start / 512) +
                  ", size=" + std::to_string(p.length / 512) + ", type=83" + (p.boot ? ", bootable" : "") + "\n";
    }
    return script;
}

// Widens each char to a char16_t one by one, which holds for the ASCII digits passed here.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

void PartitionedLoopDisk::Attach(const std::string& imagePath, uint64_t imageSize,
                                 const std::vector<PartitionLayout>& partitions,
                                 const std::function<void(std::fstream&)>& prepare) {
    // Creating the file and then resizing it leaves a sparse image of imageSize bytes.
    std::ofstream(imagePath).close();
    std::filesystem::resize_file(imagePath, imageSize);
    const ProgramResult table = RunProgram({"sfdisk", "-q", imagePath}, SfdiskScript(partitions));
    ASSERT_EQ(table.exitStatus, 0) << table.err;
    if (prepare) {
        std::fstream bytes(imagePath, std::ios::in | std::ios::out | std::ios::binary);
        prepare(bytes);
        ASSERT_TRUE(bytes.good());
    }
    std::string error;
    ASSERT_TRUE(loop_.Attach(imagePath, false, /*scanPartitions=*/true, &error)) << error;
    // The kernel and the disk list may show the partitions some time after the attach. So
    // readiness is polled every 50 ms for up to 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        ready = true;
        for (const PartitionLayout& p : partitions) {
            ready = ready && access(PartitionDevice(p.number).c_str(), F_OK) == 0;
        }
        std::u16string name;
        // The disk must also have an NT-style name and list exactly as many partitions as
        // requested, so an incomplete listing cannot pass.
        ready = ready && DiskNtPathOfBlockDevice(path(), &name) && ListedPartitionCount() == partitions.size();
        if (!ready) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_TRUE(ready) << "the partitions of " << path() << " did not appear";
}

std::string PartitionedLoopDisk::PartitionDevice(uint32_t number) const {
    return path() + "p" + std::to_string(number);
}

std::u16string PartitionedLoopDisk::PartitionName(uint32_t number) const {
    std::u16string disk;
    EXPECT_TRUE(DiskNtPathOfBlockDevice(path(), &disk));
    // The disk's own name ends in the single character 0. Dropping it and appending the number
    // gives "...Partition3" for number 3.
    return disk.substr(0, disk.size() - 1) + Wide(std::to_string(number));
}

size_t PartitionedLoopDisk::ListedPartitionCount() const {
    // Returns 0 when the loop device is not in the disk list.
    for (const BlockDisk& disk : ListDisks()) {
        if (disk.devicePath == path()) {
            return disk.partitions.size();
        }
    }
    return 0;
}

ScopedExt4Mount::ScopedExt4Mount(const std::string& blockDevice, const std::string& folder) : folder_(folder) {
    // -F formats without asking. nodiscard here and noinit_itable at mount skip the slow discard
    // and inode-table initialisation.
    const ProgramResult made = RunProgram({"mkfs.ext4", "-q", "-F", "-E", "nodiscard", blockDevice});
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    std::filesystem::create_directories(folder);
    // The mount is attempted only when mkfs succeeded.
    mounted_ = made.exitStatus == 0 && mount(blockDevice.c_str(), folder.c_str(), "ext4", 0, "noinit_itable") == 0;
    EXPECT_TRUE(mounted_) << blockDevice << " on " << folder << ": " << std::strerror(errno);
}

ScopedExt4Mount::~ScopedExt4Mount() {
    if (!mounted_) {
        return;
    }
    // Every mount on the folder goes, the ones stacked by the test too; none is an error
    // when the code under test unmounted it.
    auto mountedAtFolder = [&] {
        const std::vector<std::string> mounts = MountPointsUnder(folder_);
        // The first listed mount point equals the folder only while something is still mounted on
        // it.
        return !mounts.empty() && mounts.front() == folder_;
    };
    // Stacked mounts come off one per round, eight at most. A failing unmount is reported, then
    // detached lazily so the loop can go on.
    for (int round = 0; round < 8 && mountedAtFolder(); ++round) {
        if (umount2(folder_.c_str(), 0) != 0) {
            ADD_FAILURE() << "cannot unmount " << folder_ << ": " << std::strerror(errno);
            umount2(folder_.c_str(), MNT_DETACH);
        }
    }
}
