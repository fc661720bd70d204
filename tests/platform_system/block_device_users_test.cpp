// What the running system stands on: swap areas as /proc/swaps lists them, and devices
// stacked on a partition or its disk as sysfs shows them (a fake sysfs tree here, since
// a real stack needs device mapper, which not every machine has).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/system/block_device_users.h"
#include "tests/app_volume/scratch_folders.h"

namespace fs = std::filesystem;

namespace {

dev_t FileSystemOf(const std::string& path) {
    struct stat info{};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_dev;
}

TEST(BlockDeviceUsersTest, SwapFilesCountForTheirFileSystemAndVanishedAreasForNothing) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string swapFile = scratch.path() + "/swap file";
    std::ofstream(swapFile) << "x";
    // /proc/swaps writes a blank in a path as \040, after a title line.
    const std::string escaped = scratch.path() + "/swap\\040file";
    const std::string text = "Filename\tType\tSize\tUsed\tPriority\n" + escaped + "  file  1024  0  -2\n" +
                             "/nonexistent/swap  file  1024  0  -3\n";
    EXPECT_EQ(SwapBlockDevicesIn(text), std::set<dev_t>{FileSystemOf(scratch.path())});
    EXPECT_TRUE(SwapBlockDevicesIn("Filename\tType\tSize\tUsed\tPriority\n").empty());
}

// A sysfs-like tree: dev/block/8:0 -> devices/sda, dev/block/8:1 -> devices/sda/sda1,
// with holders folders filled as each case says.
class SysfsTree {
public:
    SysfsTree(bool diskHeld, bool partitionHeld) {
        const fs::path devices = fs::path(scratch_.path()) / "devices";
        fs::create_directories(devices / "sda" / "holders");
        fs::create_directories(devices / "sda" / "sda1" / "holders");
        std::ofstream((devices / "sda" / "sda1" / "partition").string()) << "1\n";
        if (diskHeld) fs::create_directories(devices / "sda" / "holders" / "md0");
        if (partitionHeld) fs::create_directories(devices / "sda" / "sda1" / "holders" / "dm-0");
        fs::create_directories(devBlock());
        fs::create_directory_symlink(devices / "sda", devBlock() + "/8:0");
        fs::create_directory_symlink(devices / "sda" / "sda1", devBlock() + "/8:1");
    }
    std::string devBlock() const { return scratch_.path() + "/dev/block"; }

private:
    ScratchFolder scratch_;
};

TEST(BlockDeviceUsersTest, HoldersOfThePartitionOrItsDiskMakeItAStackMember) {
    struct Case {
        bool diskHeld;
        bool partitionHeld;
        bool partitionHasHolders;
        bool diskHasHolders;
    };
    const Case cases[] = {
        {false, false, false, false},
        {false, true, true, false},  // an LVM volume or encrypted mapping on the partition
        {true, false, true, true},   // the whole disk is a RAID member: so is each partition
        {true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "disk held " << c.diskHeld << ", partition held " << c.partitionHeld);
        const SysfsTree tree(c.diskHeld, c.partitionHeld);
        const std::string partition = SysfsBlockFolder(makedev(8, 1), tree.devBlock());
        const std::string disk = SysfsBlockFolder(makedev(8, 0), tree.devBlock());
        EXPECT_TRUE(IsPartitionFolder(partition));
        EXPECT_FALSE(IsPartitionFolder(disk));
        EXPECT_EQ(HasHolders(partition), c.partitionHasHolders);
        EXPECT_EQ(HasHolders(disk), c.diskHasHolders);
    }
    EXPECT_FALSE(HasHolders("/nonexistent/8:1"));
}

}  // namespace
