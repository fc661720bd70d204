// The disks of /sys/block, shown with a loop device that carries an MBR with two
// partitions, one of which holds the magic of a volume information record.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/volume/encryption_probe.h"
#include "formats/layout.h"
#include "platform/system/disks.h"
#include "tests/platform_format/loop_device.h"

namespace {

constexpr uint64_t kMiB1 = 1024 * 1024;

struct TableEntry {
    uint64_t start;   // bytes
    uint64_t length;  // bytes
    bool boot;
};
const TableEntry kPartitions[] = {{1 * kMiB1, 16 * kMiB1, false}, {17 * kMiB1, 32 * kMiB1, true}};

// An MBR in sector 0 with the two primary partitions above (type 0x83).
void WriteMbr(std::fstream& image) {
    uint8_t sector[512] = {};
    for (size_t index = 0; index < std::size(kPartitions); ++index) {
        uint8_t* row = sector + 0x1BE + 16 * index;
        row[0] = kPartitions[index].boot ? 0x80 : 0x00;
        row[4] = 0x83;
        const uint32_t first = static_cast<uint32_t>(kPartitions[index].start / 512);
        const uint32_t count = static_cast<uint32_t>(kPartitions[index].length / 512);
        std::memcpy(row + 8, &first, 4);
        std::memcpy(row + 12, &count, 4);
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
    image.seekp(0);
    image.write(reinterpret_cast<const char*>(sector), sizeof(sector));
}

class DisksSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
        char folder[] = "/tmp/disks_test_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        image_ = folder_ + "/disk.img";
        std::ofstream(image_).close();
        std::filesystem::resize_file(image_, 64 * kMiB1);
        std::fstream image(image_, std::ios::in | std::ios::out | std::ios::binary);
        WriteMbr(image);
        // The record's magic at 0x5C70 of the second partition only.
        const uint8_t magic[] = {0x52, 0xAC, 0xB8, 0xE3};
        image.seekp(static_cast<std::streamoff>(kPartitions[1].start + kRecordOffset));
        image.write(reinterpret_cast<const char*>(magic), sizeof(magic));
        ASSERT_TRUE(image.good());
    }
    void TearDown() override {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    // The listed disk of a loop device, once the kernel has scanned its partitions.
    const BlockDisk* FindDisk(const std::vector<BlockDisk>& disks, const std::string& path) {
        for (const BlockDisk& disk : disks) {
            if (disk.devicePath == path) return &disk;
        }
        return nullptr;
    }

    std::string folder_;
    std::string image_;
};

TEST_F(DisksSystemTest, PartitionedLoopDeviceListedWithNamesSizesAndProbe) {
    TestLoopDevice loop;
    std::string error;
    ASSERT_TRUE(loop.Attach(image_, false, /*scanPartitions=*/true, &error)) << error;

    std::vector<BlockDisk> disks;
    const BlockDisk* disk = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        disks = ListDisks();
        disk = FindDisk(disks, loop.path());
        if (disk != nullptr && disk->partitions.size() == 2 &&
            access(disk->partitions[1].devicePath.c_str(), F_OK) == 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_NE(disk, nullptr) << loop.path() << " not listed";
    ASSERT_EQ(disk->partitions.size(), 2u);

    // Numbers: consecutive from 0 in the listed order.
    for (size_t index = 0; index < disks.size(); ++index) {
        EXPECT_EQ(disks[index].number, index);
    }
    EXPECT_EQ(disk->length, 64 * kMiB1);
    EXPECT_FALSE(disk->removable);
    EXPECT_EQ(disk->mediaType, kFixedMedia);

    std::string resolved;
    ASSERT_TRUE(ResolveDiskNtPath(PhysicalDriveNtPath(disk->number), &resolved));
    EXPECT_EQ(resolved, loop.path());
    ASSERT_TRUE(ResolveDiskNtPath(DiskPartitionNtPath(disk->number, 0), &resolved));
    EXPECT_EQ(resolved, loop.path());
    std::u16string ntPath;
    ASSERT_TRUE(DiskNtPathOfBlockDevice(loop.path(), &ntPath));
    EXPECT_EQ(ntPath, DiskPartitionNtPath(disk->number, 0));

    for (size_t index = 0; index < 2; ++index) {
        SCOPED_TRACE("partition " + std::to_string(index + 1));
        const BlockPartition& partition = disk->partitions[index];
        EXPECT_EQ(partition.number, index + 1);
        EXPECT_EQ(partition.start, kPartitions[index].start);
        EXPECT_EQ(partition.length, kPartitions[index].length);
        EXPECT_EQ(partition.bootIndicator, kPartitions[index].boot ? 1 : 0);
        EXPECT_EQ(partition.devicePath, loop.path() + "p" + std::to_string(index + 1));

        const std::u16string name = DiskPartitionNtPath(disk->number, partition.number);
        ASSERT_TRUE(ResolveDiskNtPath(name, &resolved));
        EXPECT_EQ(resolved, partition.devicePath);
        ASSERT_TRUE(DiskNtPathOfBlockDevice(partition.devicePath, &ntPath));
        EXPECT_EQ(ntPath, name);

        EXPECT_EQ(CarriesVolumeRecordMagic(partition.devicePath), index == 1);
    }
    EXPECT_FALSE(ResolveDiskNtPath(DiskPartitionNtPath(disk->number, 3), &resolved));
    // The whole disk has no magic at 0x5C70: the probe reads the place it is asked.
    EXPECT_FALSE(CarriesVolumeRecordMagic(loop.path()));

    // What each partition is: its device number, its disk (the loop device's image),
    // its place; the same by path and by number, and different for its neighbour.
    EXPECT_EQ(disk->backingFile, image_);
    EXPECT_EQ(disk->identity, "loop:" + image_ + "@0");
    PartitionIdentity identities[2];
    for (size_t index = 0; index < 2; ++index) {
        const BlockPartition& partition = disk->partitions[index];
        struct stat status {};
        ASSERT_EQ(stat(partition.devicePath.c_str(), &status), 0);
        ASSERT_TRUE(IdentifyBlockDevice(partition.devicePath, &identities[index]));
        EXPECT_EQ(identities[index].device, static_cast<uint64_t>(status.st_rdev));
        EXPECT_EQ(identities[index].disk, disk->identity);
        EXPECT_EQ(identities[index].start, kPartitions[index].start);
        EXPECT_EQ(identities[index].length, kPartitions[index].length);
        PartitionIdentity byNumber;
        ASSERT_TRUE(IdentifyBlockDeviceNumber(status.st_rdev, &byNumber));
        EXPECT_EQ(byNumber, identities[index]);
    }
    EXPECT_NE(identities[0], identities[1]);
    PartitionIdentity none;
    EXPECT_FALSE(IdentifyBlockDevice(image_, &none)) << "an ordinary file is no block device";
    EXPECT_FALSE(none.known());
}

// Numbers kept in a namespace root's file: a disk keeps its number while others come
// and go; a new disk takes the lowest number no present disk holds; the same name with
// another attachment (sequence) is another disk; a file from another boot counts for
// nothing.
TEST_F(DisksSystemTest, DiskNumbersStayWhileOtherDisksComeAndGo) {
    const std::string numbers = folder_ + "/disk-numbers";
    const auto disk = [](const std::string& name, const std::string& sequence) {
        BlockDisk listed;
        listed.name = name;
        listed.sequence = sequence;
        return listed;
    };
    const auto numbered = [&](std::vector<BlockDisk> disks) {
        KeepDiskNumbers(numbers, &disks);
        std::vector<std::pair<std::string, uint32_t>> result;
        for (const BlockDisk& listed : disks) result.emplace_back(listed.name, listed.number);
        return result;
    };
    using Numbers = std::vector<std::pair<std::string, uint32_t>>;

    EXPECT_EQ(numbered({disk("vda", "1"), disk("loop3", "40"), disk("loop5", "41")}),
              (Numbers{{"vda", 0}, {"loop3", 1}, {"loop5", 2}}));
    // loop3 goes, loop1 and loop7 come: loop5 keeps 2, loop1 takes the freed 1.
    EXPECT_EQ(numbered({disk("vda", "1"), disk("loop1", "42"), disk("loop5", "41"), disk("loop7", "43")}),
              (Numbers{{"vda", 0}, {"loop1", 1}, {"loop5", 2}, {"loop7", 3}}));
    // loop5 detached and attached again (a new sequence number): another disk, numbered
    // anew; its old number went with it.
    EXPECT_EQ(numbered({disk("vda", "1"), disk("loop1", "42"), disk("loop5", "44"), disk("loop7", "43")}),
              (Numbers{{"vda", 0}, {"loop1", 1}, {"loop5", 2}, {"loop7", 3}}));
    EXPECT_EQ(numbered({disk("vda", "1"), disk("loop5", "44"), disk("loop7", "43")}),
              (Numbers{{"vda", 0}, {"loop5", 2}, {"loop7", 3}}));

    // Written by another boot: the numbers start again from the sort order.
    std::ofstream(numbers) << "boot another-boot\n0 loop7#43\n5 vda#1\n";
    EXPECT_EQ(numbered({disk("vda", "1"), disk("loop7", "43")}), (Numbers{{"vda", 0}, {"loop7", 1}}));

    // Without a file to keep them in, the sort order numbers the disks.
    EXPECT_EQ(numbered({disk("vda", "1")}), (Numbers{{"vda", 0}}));
    std::vector<BlockDisk> unkept{disk("vda", "1"), disk("loop7", "43")};
    unkept[1].number = 1;
    KeepDiskNumbers(folder_ + "/no/such/folder/disk-numbers", &unkept);
    EXPECT_EQ(unkept[0].number, 0u);
    EXPECT_EQ(unkept[1].number, 1u);
}

TEST(DiskNtPaths, ParsedCaseInsensitivelyAndMalformedRefused) {
    // Names that no disk can have; none may resolve, whatever the machine holds.
    std::string resolved;
    for (const char16_t* name :
         {u"\\Device\\Harddisk999\\Partition1", u"\\\\.\\PhysicalDrive999",
          u"\\Device\\Harddisk0\\Partition", u"\\Device\\Harddisk\\Partition0",
          u"\\Device\\Harddisk0\\Partition1x", u"\\Device\\Harddisk0", u"PhysicalDrive0",
          u"\\\\.\\PhysicalDrive", u"/dev/sda", u""}) {
        EXPECT_FALSE(ResolveDiskNtPath(name, &resolved)) << std::string(name, name + std::char_traits<char16_t>::length(name));
    }
    EXPECT_EQ(DiskPartitionNtPath(2, 13), u"\\Device\\Harddisk2\\Partition13");
    EXPECT_EQ(PhysicalDriveNtPath(7), u"\\\\.\\PhysicalDrive7");
    // Spelled in another case, a name still leads to the same device.
    const std::vector<BlockDisk> disks = ListDisks();
    if (disks.empty()) GTEST_SKIP() << "no disks on this machine";
    ASSERT_TRUE(ResolveDiskNtPath(u"\\DEVICE\\HARDDISK0\\PARTITION0", &resolved));
    EXPECT_EQ(resolved, disks[0].devicePath);
    ASSERT_TRUE(ResolveDiskNtPath(u"\\??\\physicaldrive0", &resolved));
    EXPECT_EQ(resolved, disks[0].devicePath);
}

TEST(DiskNtPaths, NonDevicePathHasNoDiskName) {
    std::u16string ntPath;
    EXPECT_FALSE(DiskNtPathOfBlockDevice("/etc/hostname", &ntPath));
    EXPECT_FALSE(DiskNtPathOfBlockDevice("/no/such/device", &ntPath));
    EXPECT_TRUE(ntPath.empty());
}

}  // namespace
