// CDriverControl::EnumerateDisks on a private namespace root, with a sparse disk image
// partitioned by sfdisk and attached as a loop device: the disk row and its partition
// rows, drive letters (own, shared, only 'A', none free), temporary letters that never
// stay, the encryption probe, the system flag and free space of mounted file systems.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/volume/driver_control.h"
#include "formats/header.h"
#include "formats/layout.h"
#include "formats/password_key.h"
#include "platform/system/disks.h"
#include "platform/system/dos_devices.h"
#include "platform/system/logical_drives.h"
#include "tests/app_volume/scoped_environment.h"
#include "tests/app_volume/scratch_folders.h"
#include "tests/platform_format/loop_device.h"
#include "tests/system/child_process.h"
#include "tests/system/private_mount_namespace.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kImageSize = 64 * kMiB;

std::u16string DosName(char letter) { return std::u16string{static_cast<char16_t>(letter), u':'}; }
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

struct PartitionLayout {
    uint32_t number;  // the table slot, from 1
    uint64_t start;   // bytes
    uint64_t length;  // bytes
    bool boot;
};

// sfdisk's script for an MBR with these partitions (type 83), slots named so that a
// slot left out stays empty.
std::string SfdiskScript(const std::vector<PartitionLayout>& partitions) {
    std::string script = "label: dos\n";
    for (const PartitionLayout& p : partitions) {
        script += "disk.img" + std::to_string(p.number) + " : start=" + std::to_string(p.start / 512) +
                  ", size=" + std::to_string(p.length / 512) + ", type=83" + (p.boot ? ", bootable" : "") + "\n";
    }
    return script;
}

uint64_t FreeBytes(const std::string& path) {
    struct statvfs info{};
    EXPECT_EQ(statvfs(path.c_str(), &info), 0) << path;
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

dev_t DeviceOf(const std::string& blockDevice) {
    struct stat info{};
    EXPECT_EQ(stat(blockDevice.c_str(), &info), 0) << blockDevice;
    return info.st_rdev;
}

// An ext4 file system mounted for one test, unmounted when the owner goes.
class ScopedExt4Mount {
public:
    // Makes the file system and mounts it; the caller checks mounted().
    ScopedExt4Mount(const std::string& blockDevice, const std::string& folder) : folder_(folder) {
        const ProgramResult made = RunProgram({"mkfs.ext4", "-q", "-F", "-E", "nodiscard", blockDevice});
        EXPECT_EQ(made.exitStatus, 0) << made.err;
        fs::create_directories(folder);
        mounted_ = made.exitStatus == 0 &&
                   mount(blockDevice.c_str(), folder.c_str(), "ext4", 0, "noinit_itable") == 0;
        EXPECT_TRUE(mounted_) << blockDevice << " on " << folder << ": " << std::strerror(errno);
    }
    ~ScopedExt4Mount() {
        if (mounted_ && umount2(folder_.c_str(), 0) != 0) {
            ADD_FAILURE() << "cannot unmount " << folder_ << ": " << std::strerror(errno);
            umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    ScopedExt4Mount(const ScopedExt4Mount&) = delete;
    ScopedExt4Mount& operator=(const ScopedExt4Mount&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

// A private namespace root without implicit letters (unless a test turns them on),
// and a disk image with an MBR, attached as a loop device with its partitions.
class DiskEnumerationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "loop devices need root";
        }
        if (!InPrivateMountNamespace()) {
            GTEST_SKIP() << "no private mount namespace: " << PrivateMountNamespaceError();
        }
        for (const char* program : {"sfdisk", "losetup", "partx", "mkfs.ext4"}) {
            if (FindProgram(program).empty()) {
                GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it)";
            }
        }
        ASSERT_FALSE(scratch_.path().empty());
        UseNamespaceRoot(scratch_.path() + "/root");
        implicitLetters_ = std::make_unique<ScopedEnvironment>("TESSALINE_IMPLICIT_LETTERS", "0");
    }

    // Points the program at a fresh namespace root (made here when missing).
    void UseNamespaceRoot(const std::string& root) {
        fs::create_directories(root);
        root_ = root;
        rootOverride_.reset();
        rootOverride_ = std::make_unique<NamespaceRootOverride>(root);
        control_ = std::make_unique<CDriverControl>();
    }

    // Writes the image with sfdisk, lets prepare write into it, attaches it and waits
    // until the kernel shows every partition.
    template <typename Prepare>
    void AttachDisk(const std::vector<PartitionLayout>& partitions, Prepare prepare) {
        partitions_ = partitions;
        const std::string image = scratch_.path() + "/disk.img";
        std::ofstream(image).close();
        fs::resize_file(image, kImageSize);
        const ProgramResult table = RunProgram({"sfdisk", "-q", image}, SfdiskScript(partitions));
        ASSERT_EQ(table.exitStatus, 0) << table.err;
        {
            std::fstream bytes(image, std::ios::in | std::ios::out | std::ios::binary);
            prepare(bytes);
            ASSERT_TRUE(bytes.good());
        }
        std::string error;
        ASSERT_TRUE(loop_.Attach(image, false, /*scanPartitions=*/true, &error)) << error;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool ready = false;
        while (!ready && std::chrono::steady_clock::now() < deadline) {
            ready = true;
            for (const PartitionLayout& p : partitions) {
                ready = ready && access(PartitionDevice(p.number).c_str(), F_OK) == 0;
            }
            std::u16string name;
            ready = ready && DiskNtPathOfBlockDevice(loop_.path(), &name) && ListedPartitionCount() == partitions.size();
            if (!ready) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        ASSERT_TRUE(ready) << "the partitions of " << loop_.path() << " did not appear";
    }
    void AttachDisk(const std::vector<PartitionLayout>& partitions) {
        AttachDisk(partitions, [](std::fstream&) {});
    }

    size_t ListedPartitionCount() const {
        for (const BlockDisk& disk : ListDisks()) {
            if (disk.devicePath == loop_.path()) {
                return disk.partitions.size();
            }
        }
        return 0;
    }

    std::string PartitionDevice(uint32_t number) const { return loop_.path() + "p" + std::to_string(number); }

    // "\Device\Harddisk<n>\Partition<p>" of the loop disk.
    std::u16string PartitionName(uint32_t number) const {
        std::u16string disk;
        EXPECT_TRUE(DiskNtPathOfBlockDevice(loop_.path(), &disk));
        return disk.substr(0, disk.size() - 1) + Wide(std::to_string(number));
    }

    void Define(char letter, const std::u16string& target) {
        ASSERT_EQ(DefineDosDevice(root_, DDD_RAW_TARGET_PATH, DosName(letter), target), DosDeviceResult::Ok);
    }

    // Every DOS name of the root with its target.
    std::map<std::string, std::string> DosDevices() const {
        std::map<std::string, std::string> names;
        std::error_code failure;
        for (fs::directory_iterator it(root_ + "/dosdevices", failure), end; !failure && it != end;
             it.increment(failure)) {
            names[it->path().filename().string()] = fs::read_symlink(it->path()).string();
        }
        return names;
    }

    // Enumerates, checks the list's order, and returns the loop disk's row followed by
    // its partition rows.
    std::vector<DISK_PARTITION_ENTRY> EnumerateLoopDisk() {
        DiskPartitionList list(3);  // emptied first
        list[0].Kind = 7;
        EXPECT_TRUE(control_->EnumerateDisks(&list));
        ExpectDisksThenTheirPartitionsInOrder(list);
        const std::u16string diskName = PartitionName(0);
        std::vector<DISK_PARTITION_ENTRY> rows;
        for (const DISK_PARTITION_ENTRY& row : list) {
            if (row.Kind == kDiskRow) {
                if (!rows.empty()) {
                    break;
                }
                if (DevicePathText(row) == diskName) {
                    rows.push_back(row);
                }
            } else if (!rows.empty()) {
                rows.push_back(row);
            }
        }
        EXPECT_FALSE(rows.empty()) << Narrow(diskName) << " is not in the list";
        return rows;
    }

    static void ExpectDisksThenTheirPartitionsInOrder(const DiskPartitionList& list) {
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.front().Kind, kDiskRow);
        int lastDisk = -1;
        int lastPartition = 0;
        for (const DISK_PARTITION_ENTRY& row : list) {
            const std::string path = Narrow(DevicePathText(row));
            int disk = -1, partition = -1;
            ASSERT_EQ(std::sscanf(path.c_str(), "\\Device\\Harddisk%d\\Partition%d", &disk, &partition), 2) << path;
            if (row.Kind == kDiskRow) {
                EXPECT_GT(disk, lastDisk) << path;
                EXPECT_EQ(partition, 0) << path;
                EXPECT_EQ(row.DiskIndex, disk) << path;
                lastDisk = disk;
                lastPartition = 0;
            } else {
                ASSERT_EQ(row.Kind, kPartitionRow) << path;
                EXPECT_EQ(disk, lastDisk) << path;
                EXPECT_GT(partition, lastPartition) << path;
                EXPECT_LT(partition, 32) << path;
                EXPECT_EQ(row.DiskIndex, 0) << path;
                EXPECT_NE(row.DriveLetter, 'A') << path;
                lastPartition = partition;
            }
        }
    }

    // The partition rows must be exactly the layout's, in order, with these letters.
    void ExpectPartitionRows(const std::vector<DISK_PARTITION_ENTRY>& rows, const std::vector<uint8_t>& letters,
                             const std::vector<uint8_t>& encrypted) {
        ASSERT_EQ(rows.size(), partitions_.size() + 1);
        for (size_t index = 0; index < partitions_.size(); ++index) {
            const PartitionLayout& layout = partitions_[index];
            const DISK_PARTITION_ENTRY& row = rows[index + 1];
            SCOPED_TRACE("partition " + std::to_string(layout.number));
            EXPECT_EQ(row.Kind, kPartitionRow);
            EXPECT_EQ(row.DiskIndex, 0);
            EXPECT_EQ(row.Removable, 0);
            EXPECT_EQ(DevicePathText(row), PartitionName(layout.number));
            EXPECT_EQ(row.Size, layout.length);
            EXPECT_EQ(row.Boot, layout.boot ? 1 : 0);
            EXPECT_EQ(row.Encrypted, encrypted[index]);
            EXPECT_EQ(row.DriveLetter, letters[index]);
        }
    }

    ScratchFolder scratch_;
    std::string root_;
    std::unique_ptr<NamespaceRootOverride> rootOverride_;
    std::unique_ptr<ScopedEnvironment> implicitLetters_;
    std::unique_ptr<CDriverControl> control_;
    std::vector<PartitionLayout> partitions_;
    TestLoopDevice loop_;  // after the scratch folder: detached before the image goes
};

// Partition 1 plain, partition 2 bootable with a device header as encryption writes it.
const std::vector<PartitionLayout> kTwoPartitions = {{1, 1 * kMiB, 16 * kMiB, false},
                                                     {2, 17 * kMiB, 32 * kMiB, true}};

void WriteDeviceHeader(std::fstream& image, const PartitionLayout& partition) {
    PASSWORD_KEY key{};
    ASSERT_EQ(MakePasswordKey("disk password", &key), PasswordKeyResult::Ok);
    const std::vector<uint8_t> header =
        BuildDeviceHeader(key, partition.length, u"\\Device\\Harddisk9\\Partition2", 0, nullptr);
    ASSERT_EQ(header.size(), 64 * 1024u);
    image.seekp(static_cast<std::streamoff>(partition.start));
    image.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
}

TEST_F(DiskEnumerationTest, DiskRowThenItsPartitionsProbedThroughTemporaryLetters) {
    ASSERT_NO_FATAL_FAILURE(
        AttachDisk(kTwoPartitions, [](std::fstream& image) { WriteDeviceHeader(image, kTwoPartitions[1]); }));
    const std::vector<DISK_PARTITION_ENTRY> rows = EnumerateLoopDisk();
    ASSERT_FALSE(rows.empty());

    const DISK_PARTITION_ENTRY& disk = rows[0];
    EXPECT_EQ(disk.Kind, kDiskRow);
    EXPECT_EQ(disk.Size, kImageSize);
    EXPECT_EQ(disk.Removable, 0);
    EXPECT_EQ(disk.System + disk.Boot + disk.Encrypted + disk.DriveLetter, 0);
    EXPECT_EQ(disk.Free, 0u);
    ASSERT_NO_FATAL_FAILURE(ExpectPartitionRows(rows, {0, 0}, {0, 1}));
    for (size_t index = 1; index < rows.size(); ++index) {
        EXPECT_EQ(rows[index].System, 0);
        EXPECT_EQ(rows[index].Free, 0u);  // no file system mounted
    }
    // Every partition went through a temporary letter, and none of them stayed.
    EXPECT_TRUE(DosDevices().empty());
    EXPECT_FALSE(fs::exists(root_ + "/drives/T"));

    // One row alone, as the dialogs could ask for it.
    DISK_PARTITION_ENTRY single{};
    EXPECT_TRUE(control_->GetDiskEntry(rows[0].DiskIndex, &single));
    EXPECT_EQ(single.Size, kImageSize);
    DISK_PARTITION_ENTRY partition{};
    const std::u16string name = PartitionName(2);
    std::copy(name.begin(), name.end(), partition.DevicePath);
    ASSERT_TRUE(control_->GetPartitionEntry(&partition));
    EXPECT_EQ(partition.Size, kTwoPartitions[1].length);
    EXPECT_EQ(partition.Encrypted, 1);
    EXPECT_EQ(partition.Boot, 1);
    EXPECT_TRUE(DosDevices().empty());
}

TEST_F(DiskEnumerationTest, OwnLettersAreKeptTheLowestWinsAndAIsNoLetter) {
    ASSERT_NO_FATAL_FAILURE(AttachDisk(kTwoPartitions));
    ASSERT_NO_FATAL_FAILURE(Define('K', PartitionName(1)));
    ASSERT_NO_FATAL_FAILURE(Define('E', PartitionName(1)));
    ASSERT_NO_FATAL_FAILURE(Define('A', PartitionName(2)));  // 'A' is never looked at
    const auto before = DosDevices();

    const std::vector<DISK_PARTITION_ENTRY> rows = EnumerateLoopDisk();
    ASSERT_NO_FATAL_FAILURE(ExpectPartitionRows(rows, {'E', 0}, {0, 0}));
    EXPECT_EQ(DosDevices(), before);  // own letters stay, the temporary one went
}

TEST_F(DiskEnumerationTest, WithoutAFreeLetterOnlyLetteredPartitionsAreListed) {
    ASSERT_NO_FATAL_FAILURE(AttachDisk(kTwoPartitions));
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        ASSERT_NO_FATAL_FAILURE(Define(letter, letter == 'K' ? PartitionName(2) : u"\\Device\\Nimbrel\\Disk99"));
    }
    const auto before = DosDevices();
    ASSERT_EQ(control_->FindFreeDriveLetter('T'), 0);

    const std::vector<DISK_PARTITION_ENTRY> rows = EnumerateLoopDisk();
    ASSERT_EQ(rows.size(), 2u) << "only partition 2 has a letter";
    EXPECT_EQ(rows[0].Size, kImageSize);  // the disk row stays
    EXPECT_EQ(DevicePathText(rows[1]), PartitionName(2));
    EXPECT_EQ(rows[1].DriveLetter, 'K');
    EXPECT_EQ(rows[1].Size, kTwoPartitions[1].length);
    EXPECT_EQ(DosDevices(), before);
}

TEST_F(DiskEnumerationTest, GapsInPartitionNumbersAreSkippedAndAMagicAloneCountsAsEncrypted) {
    // Slot 2 empty; partition 3 holds only the magic at 0x5C70, its record garbage.
    const std::vector<PartitionLayout> layout = {{1, 1 * kMiB, 8 * kMiB, false}, {3, 20 * kMiB, 8 * kMiB, true}};
    ASSERT_NO_FATAL_FAILURE(AttachDisk(layout, [&](std::fstream& image) {
        std::vector<char> garbage(64 * 1024, '\x5A');
        const uint8_t magic[] = {0x52, 0xAC, 0xB8, 0xE3};
        std::memcpy(garbage.data() + kRecordOffset, magic, sizeof(magic));
        image.seekp(static_cast<std::streamoff>(layout[1].start));
        image.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }));
    const std::vector<DISK_PARTITION_ENTRY> rows = EnumerateLoopDisk();
    ASSERT_NO_FATAL_FAILURE(ExpectPartitionRows(rows, {0, 0}, {0, 1}));
    EXPECT_TRUE(DosDevices().empty());
}

TEST_F(DiskEnumerationTest, MountedFileSystemShowsItsImplicitLetterAndFreeSpace) {
    ASSERT_NO_FATAL_FAILURE(AttachDisk(kTwoPartitions));
    ScopedExt4Mount mounted(PartitionDevice(1), scratch_.path() + "/mnt");
    ASSERT_TRUE(mounted.mounted());
    implicitLetters_.reset();  // letters of mounted file systems shown, as on a real system
    char implicit = 0;
    for (const ImplicitLetter& letter : ImplicitLetters(root_)) {
        if (DeviceOf(letter.blockDevice) == DeviceOf(PartitionDevice(1))) {
            implicit = letter.letter;
        }
    }
    ASSERT_NE(implicit, 0) << "no implicit letter for the mounted partition";

    const std::vector<DISK_PARTITION_ENTRY> rows = EnumerateLoopDisk();
    ASSERT_NO_FATAL_FAILURE(ExpectPartitionRows(rows, {static_cast<uint8_t>(implicit), 0}, {0, 0}));
    EXPECT_EQ(rows[1].Free, FreeBytes(scratch_.path() + "/mnt"));
    EXPECT_GT(rows[1].Free, 0u);
    EXPECT_EQ(rows[1].System, 0);
    EXPECT_EQ(rows[2].Free, 0u);
    EXPECT_TRUE(DosDevices().empty());
}

TEST_F(DiskEnumerationTest, PartitionHoldingTheNamespaceRootIsSystemItsDriveRootsAreNot) {
    ASSERT_NO_FATAL_FAILURE(AttachDisk(kTwoPartitions));
    // The installation's folders are the namespace root's here: it lies on partition 1.
    ScopedExt4Mount first(PartitionDevice(1), scratch_.path() + "/first");
    ASSERT_TRUE(first.mounted());
    UseNamespaceRoot(scratch_.path() + "/first/root");
    // Partition 2 is mounted as a drive root below it, which holds a volume.
    ASSERT_NO_FATAL_FAILURE(Define('K', PartitionName(2)));
    ScopedExt4Mount second(PartitionDevice(2), root_ + "/drives/K");
    ASSERT_TRUE(second.mounted());

    const std::vector<DISK_PARTITION_ENTRY> rows = EnumerateLoopDisk();
    ASSERT_NO_FATAL_FAILURE(ExpectPartitionRows(rows, {0, 'K'}, {0, 0}));
    EXPECT_EQ(rows[1].System, 1);  // also without a letter of its own
    EXPECT_GT(rows[1].Free, 0u);
    EXPECT_EQ(rows[2].System, 0);
    EXPECT_EQ(rows[2].Free, FreeBytes(root_ + "/drives/K"));
    EXPECT_EQ(DosDevices().size(), 1u);  // K only
}

TEST_F(DiskEnumerationTest, PartitionMountedOnAnInstallationFolderIsSystem) {
    // Over /boot in this test's own mount namespace only; the machine never sees it.
    std::error_code failure;
    if (!fs::is_directory("/boot", failure) || !fs::is_empty("/boot", failure)) {
        GTEST_SKIP() << "/boot is not an empty folder here";
    }
    ASSERT_NO_FATAL_FAILURE(AttachDisk(kTwoPartitions));
    ScopedExt4Mount boot(PartitionDevice(2), "/boot");
    ASSERT_TRUE(boot.mounted());
    const std::vector<DISK_PARTITION_ENTRY> rows = EnumerateLoopDisk();
    ASSERT_NO_FATAL_FAILURE(ExpectPartitionRows(rows, {0, 0}, {0, 0}));
    EXPECT_EQ(rows[1].System, 0);
    EXPECT_EQ(rows[2].System, 1);
    EXPECT_EQ(rows[2].Free, FreeBytes("/boot"));
}

TEST(DiskEnumeration, FailsOnlyWhenTheNamesCannotBeRead) {
    ScratchFolder scratch;
    ScopedEnvironment noImplicitLetters("TESSALINE_IMPLICIT_LETTERS", "0");
    {
        NamespaceRootOverride missingRoot(scratch.path() + "/no such root");
        CDriverControl control;
        DiskPartitionList list(2);
        EXPECT_FALSE(control.EnumerateDisks(&list));
        EXPECT_TRUE(list.empty());
    }
    // An empty root is no failure, whatever disks the machine has (or none).
    NamespaceRootOverride emptyRoot(scratch.path());
    CDriverControl control;
    DiskPartitionList list;
    EXPECT_TRUE(control.EnumerateDisks(&list));
    EXPECT_EQ(list.empty(), ListDisks().empty());
    const std::string dosDevices = scratch.path() + "/dosdevices";
    EXPECT_TRUE(!fs::exists(dosDevices) || fs::is_empty(dosDevices)) << "a temporary letter stayed";
}

}  // namespace
