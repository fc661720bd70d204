// CDriverControl::EnumerateDisks on a private namespace root, with a sparse disk image
// partitioned by sfdisk and attached as a loop device: the disk row and its partition
// rows, drive letters (own, shared, only 'A', none free), temporary letters that never
// stay, the encryption probe, the system flag and free space of mounted file systems.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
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
#include "tests/app_volume/partitioned_loop_disk.h"
#include "tests/system/child_process.h"
#include "tests/system/private_mount_namespace.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kImageSize = 64 * kMiB;

std::u16string DosName(char letter) { return std::u16string{static_cast<char16_t>(letter), u':'}; }
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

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

    // The disk image with these partitions, attached (see PartitionedLoopDisk).
    void AttachDisk(const std::vector<PartitionLayout>& partitions,
                    const std::function<void(std::fstream&)>& prepare = {}) {
        partitions_ = partitions;
        disk_.Attach(scratch_.path() + "/disk.img", kImageSize, partitions, prepare);
    }

    std::string PartitionDevice(uint32_t number) const { return disk_.PartitionDevice(number); }
    std::u16string PartitionName(uint32_t number) const { return disk_.PartitionName(number); }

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
    PartitionedLoopDisk disk_;  // after the scratch folder: detached before the image goes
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

// A tmpfs over a folder of this test's own mount namespace, taken off when the owner goes.
class PrivateTmpfs {
public:
    explicit PrivateTmpfs(std::string folder) : folder_(std::move(folder)) {
        mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", 0, "mode=0755") == 0;
    }
    ~PrivateTmpfs() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

TEST_F(DiskEnumerationTest, RemovableMediaBelowRunMediaAreNoSystemOtherMountsBelowRunAre) {
    // A tmpfs of this namespace's own over /run: the machine's /run is never written.
    PrivateTmpfs run("/run");
    ASSERT_TRUE(run.mounted()) << std::strerror(errno);
    ASSERT_NO_FATAL_FAILURE(AttachDisk(kTwoPartitions));
    ScopedExt4Mount stick(PartitionDevice(1), "/run/media/user/STICK");
    ScopedExt4Mount service(PartitionDevice(2), "/run/service-data");
    ASSERT_TRUE(stick.mounted() && service.mounted());
    const std::vector<DISK_PARTITION_ENTRY> rows = EnumerateLoopDisk();
    ASSERT_NO_FATAL_FAILURE(ExpectPartitionRows(rows, {0, 0}, {0, 0}));
    EXPECT_EQ(rows[1].System, 0);
    EXPECT_GT(rows[1].Free, 0u);
    EXPECT_EQ(rows[2].System, 1);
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
