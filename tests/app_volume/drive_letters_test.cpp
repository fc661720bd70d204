// CDriverControl's drive letters, formatting and the volume places: first on a private
// namespace root with letters defined by hand, then with a running driver host and a
// real volume behind a letter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/volume/driver_control.h"
#include "app/volume/volume_places.h"
#include "platform/system/disks.h"
#include "platform/system/dos_devices.h"
#include "platform/system/drive_roots.h"
#include "platform/system/logical_drives.h"
#include "platform/system/nt_device_paths.h"
#include "tests/app_volume/driver_control_host.h"
#include "tests/app_volume/scoped_environment.h"
#include "tests/app_volume/scratch_folders.h"
#include "tests/system/nimbrel_host_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Used both to create the container and to mount it in VolumeOnLetterTest::SetUp, so the two calls
// must keep the same string.
constexpr char kPassword[] = "correct horse";

// Builds the two-character DOS name the letter functions take, e.g. 'T' becomes u"T:".
std::u16string DosName(char letter) { return std::u16string{static_cast<char16_t>(letter), u':'}; }

// Widens byte by byte, so only ASCII text converts correctly; every target passed here is ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A private namespace root without implicit letters, where letters are defined by hand.
class DriveLetterTest : public ::testing::Test {
protected:
    // Asserts success, so callers wrap it in ASSERT_NO_FATAL_FAILURE for a failed definition to
    // stop the test.
    void Define(char letter, const std::string& target) {
        ASSERT_EQ(DefineDosDevice(scratch_.path(), DDD_RAW_TARGET_PATH, DosName(letter), Wide(target)),
                  DosDeviceResult::Ok);
    }
    // Tests compare this against ordered vectors such as {'V', 'W'}, so they rely on the order
    // LogicalDriveLetters returns.
    std::vector<char> Letters() const { return LogicalDriveLetters(scratch_.path()); }
    std::u16string Target(char letter) const {
        std::u16string target;
        // The result is not checked: a letter with no definition leaves the target empty.
        QueryDosDevice(scratch_.path(), DosName(letter), &target);
        return target;
    }

    ScratchFolder scratch_;
    // Initialised from scratch_.path(), which works only because scratch_ is declared first;
    // members are built in declaration order and destroyed in reverse, so control_ goes before the
    // override and the folder.
    NamespaceRootOverride rootOverride_{scratch_.path()};
    ScopedEnvironment noImplicitLetters_{"TESSALINE_IMPLICIT_LETTERS", "0"};
    CDriverControl control_;  // no handle: the letter members need none
};

// Case by case, with the letters listed as in use: "CDETUVWXYZ" from 'T' finds T through Z taken,
// restarts at C, finds C, D and E taken, and returns 'F'; with C through Z all taken the result is
// 0.
TEST_F(DriveLetterTest, FreeLetterSearchGoesFromTheStartThenFromC) {
    struct Case {
        std::string inUse;
        uint8_t start;
        uint8_t expected;
    };
    const Case cases[] = {
        {"", 'T', 'T'},
        {"CDE", 'T', 'T'},
        {"CDETUVWXYZ", 'T', 'F'},  // the second pass starts at C
        {"TUV", 'T', 'W'},
        {"CDEFGHIJKLMNOPQRSTUVWXYZ", 'T', 0},
        {"", 'A', 'A'},  // a caller's own start letter is honoured; 'T' is what callers pass
    };
    for (const Case& c : cases) {
        // Removes every letter of the previous case, so each case starts from an empty root.
        for (char letter : Letters()) {
            ASSERT_TRUE(control_.RemoveDriveLetter(static_cast<uint8_t>(letter)));
        }
        for (char letter : c.inUse) {
            ASSERT_NO_FATAL_FAILURE(Define(letter, "\\Device\\Nimbrel\\Disk99"));
        }
        EXPECT_EQ(control_.FindFreeDriveLetter(c.start), c.expected) << "in use: " << c.inUse;
    }
}

TEST_F(DriveLetterTest, AssignLeavesOnlyTheNewLetterOfTheDevice) {
    ASSERT_NO_FATAL_FAILURE(Define('U', "\\device\\nimbrel\\DISK3"));  // case is ignored
    ASSERT_NO_FATAL_FAILURE(Define('W', "\\Device\\Nimbrel\\Disk30"));
    // U pointed at device 3 under different letter case and is removed; W's target Disk30 only
    // starts with the same text and stays.
    ASSERT_TRUE(control_.AssignDriveLetter(3, 'V'));
    EXPECT_EQ(Letters(), (std::vector<char>{'V', 'W'}));
    EXPECT_EQ(Target('V'), u"\\Device\\Nimbrel\\Disk3");
    std::u16string target;
    // The same link read through its \DosDevices path; U: no longer resolves once its letter is
    // gone.
    EXPECT_TRUE(control_.QueryLinkTarget(u"\\DosDevices\\V:", &target));
    EXPECT_EQ(target, u"\\Device\\Nimbrel\\Disk3");
    EXPECT_FALSE(control_.QueryLinkTarget(u"\\DosDevices\\U:", &target));
}

TEST_F(DriveLetterTest, RemovingOneDevicesLettersComparesTheWholeTarget) {
    ASSERT_NO_FATAL_FAILURE(Define('T', "\\Device\\Nimbrel\\Disk1"));
    ASSERT_NO_FATAL_FAILURE(Define('U', "\\Device\\Nimbrel\\Disk10"));
    ASSERT_NO_FATAL_FAILURE(Define('V', "\\Device\\Nimbrel\\Disk1"));
    // Keeps V, the letter passed, and removes T, whose target is exactly Disk1; U's Disk10 is not
    // a match. Passing 0 below keeps no letter at all.
    ASSERT_TRUE(control_.RemoveOtherDriveLetters(1, 'V'));
    EXPECT_EQ(Letters(), (std::vector<char>{'U', 'V'}));
    ASSERT_TRUE(control_.RemoveOtherDriveLetters(1, 0));
    EXPECT_EQ(Letters(), (std::vector<char>{'U'}));
}

TEST_F(DriveLetterTest, LockOfALetterWithoutVolumeFailsWithoutWaiting) {
    ASSERT_NO_FATAL_FAILURE(Define('T', "\\Device\\Nimbrel\\Disk5"));  // nothing behind it
    const auto start = Clock::now();
    // Eight tries are asked for, yet both calls must return within 500 ms: a letter with no volume
    // behind it, or no definition ('Q'), fails at once.
    EXPECT_FALSE(control_.LockAndDismount('T', 8));
    EXPECT_FALSE(control_.LockAndDismount('Q', 8));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(control_.FormatVolume('T', u"ext4", nullptr));
}

TEST(SystemResolvers, OpenRegistersTheDiskNames) {
    ScratchFolder emptyRoot;
    // With an empty root, no DOS name can map the disk, so the path can resolve only through what
    // Open registers.
    NamespaceRootOverride rootOverride(emptyRoot.path());
    const std::vector<BlockDisk> disks = ListDisks();
    if (disks.empty()) {
        GTEST_SKIP() << "no disk in /sys/block";
    }
    CDriverControl control;
    control.Open();  // registers the resolvers even when no driver answers
    const BlockDisk& disk = disks.front();
    // Partition number 0 names the whole disk, which must map to the disk's own block device and
    // back again.
    const std::u16string name = DiskPartitionNtPath(disk.number, 0);
    std::string blockDevice;
    ASSERT_TRUE(ResolveNtDevicePath(emptyRoot.path(), name, &blockDevice));
    EXPECT_EQ(blockDevice, disk.devicePath);
    EXPECT_EQ(NtNameOfBlockDevice(disk.devicePath), name);
}

class ProgressRecorder final : public IFormatExCallBack {
public:
    // Records each callback in order, so the test can check the percentages rise and end at 100.
    void OnFormatProgress(int32_t percent) override { percents.push_back(percent); }
    std::vector<int32_t> percents;
};

// A mounted container volume behind letter 'T', formatted with ext4.
class VolumeOnLetterTest : public DriverControlHost {
protected:
    void SetUp() override {
        DriverControlHost::SetUp();
        // A skipped or fatally failed host setup leaves no usable driver, so mounting is not
        // attempted.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::string loop;
        MakeContainer(WorkPath("volume.kvx"), 64 * kSystemMiB, kPassword);
        ASSERT_NO_FATAL_FAILURE(MountVolume(WorkPath("volume.kvx"), kPassword, &device_, &loop));
        ASSERT_FALSE(loop.empty());
        // Every test in this fixture starts with the mounted volume behind T.
        ASSERT_TRUE(control_.AssignDriveLetter(device_, 'T'));
    }
    void TearDown() override {
        // Whatever the test left mounted goes before the host gives the volume back.
        for (const std::string& folder : mountFolders_) {
            umount2(folder.c_str(), MNT_DETACH);
        }
        // Guards against a host that never opened the driver, e.g. after a skipped setup.
        if (control_.IsOpen()) {
            control_.RemoveOtherDriveLetters(device_, 0);
        }
        DriverControlHost::TearDown();
    }

    // Formats T: with ext4, checking the progress; the drive root then mounts.
    void FormatExt4() {
        ProgressRecorder progress;
        ASSERT_TRUE(control_.FormatVolume('T', u"ext4", &progress));
        ASSERT_FALSE(progress.percents.empty());
        EXPECT_TRUE(std::is_sorted(progress.percents.begin(), progress.percents.end()));
        EXPECT_EQ(progress.percents.back(), 100);
        std::string driveRoot;
        ASSERT_TRUE(DriveRootPath(root(), 'T', true, &driveRoot));
        EXPECT_EQ(ProbeFileSystemType(DriveRootBlockDevice()), "ext4");
        // A fresh ext4 drive root must not zero its inode tables into the container.
        std::ifstream mounts("/proc/self/mounts");
        std::string line;
        bool found = false;
        while (std::getline(mounts, line)) {
            if (line.find(" " + driveRoot + " ") != std::string::npos) {
                found = true;
                EXPECT_NE(line.find("noinit_itable"), std::string::npos) << line;
            }
        }
        EXPECT_TRUE(found) << driveRoot;
    }
    // The block device is the loop device behind device_, waited for before it is probed.
    std::string DriveRootBlockDevice() { return WaitForLoop(device_); }

    uint16_t device_ = 0;
    std::vector<std::string> mountFolders_;
};

TEST_F(VolumeOnLetterTest, AnotherDeviceCannotTakeALetterThatOpens) {
    errno = 0;
    // T already belongs to device_, so another device is refused with EBUSY, and the search from
    // 'T' moves on to 'U'.
    EXPECT_FALSE(control_.AssignDriveLetter(static_cast<uint16_t>(device_ + 1), 'T'));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(control_.FindFreeDriveLetter('T'), 'U');
}

TEST_F(VolumeOnLetterTest, FormatThenMountOnAFolderAndTakeItOffAgain) {
    ASSERT_NO_FATAL_FAILURE(FormatExt4());
    const std::string folder = WorkPath("Docs");
    fs::create_directories(folder);
    // Recorded before mounting, so TearDown detaches the folder even if a later assertion aborts
    // the test.
    mountFolders_.push_back(folder);
    const QString qFolder = QString::fromStdString(folder);
    EXPECT_FALSE(IsVolumeRoot(qFolder));
    ASSERT_TRUE(SetMountPoint('T', qFolder));
    EXPECT_TRUE(IsVolumeRoot(qFolder));
    // lost+found is created by ext4 formatting, yet it is a folder inside the volume, not a root.
    EXPECT_FALSE(IsVolumeRoot(QString::fromStdString(folder + "/lost+found")));

    uint64_t total = 0;
    uint64_t freeToCaller = 0;
    QString fileSystem;
    ASSERT_TRUE(GetPartitionSpace(qFolder, &total, &freeToCaller, &fileSystem));
    EXPECT_EQ(fileSystem, QStringLiteral("ext4"));
    EXPECT_GT(total, 0u);
    // The file system fits inside the 64 MiB container, so its total can never exceed that.
    EXPECT_LE(total, 64 * kSystemMiB);
    EXPECT_LE(freeToCaller, total);

    std::ofstream(folder + "/note.txt") << "kept on the volume";
    std::string driveRoot;
    ASSERT_TRUE(DriveRootPath(root(), 'T', false, &driveRoot));
    // A file written through the folder appears under the drive root because both show the same
    // file system.
    EXPECT_TRUE(fs::exists(driveRoot + "/note.txt"));

    ASSERT_TRUE(DeleteMountPoint(qFolder));
    EXPECT_FALSE(IsVolumeRoot(qFolder));
    // Once the mount point is deleted, the folder shows its own empty directory again.
    EXPECT_FALSE(fs::exists(folder + "/note.txt"));
}

TEST_F(VolumeOnLetterTest, LockWaitsWhileAFileIsOpenAndDismountsWhenIdle) {
    ASSERT_NO_FATAL_FAILURE(FormatExt4());
    std::string driveRoot;
    ASSERT_TRUE(DriveRootPath(root(), 'T', false, &driveRoot));
    {
        const int fd = open((driveRoot + "/busy.txt").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const auto start = Clock::now();
        const bool locked = control_.LockAndDismount('T', 1);
        const auto waited = Clock::now() - start;
        // The descriptor is closed before the checks, so the second lock below can succeed even if
        // one of them fails.
        close(fd);
        EXPECT_FALSE(locked);
        // One try still costs at least 500 ms while the file is open.
        EXPECT_GE(waited, std::chrono::milliseconds(500));  // the one try's wait is taken
        EXPECT_TRUE(DriveRootPath(root(), 'T', false, &driveRoot));  // still mounted
    }
    EXPECT_TRUE(control_.LockAndDismount('T', 1));
    EXPECT_FALSE(DriveRootPath(root(), 'T', false, &driveRoot));
}

TEST(VolumePlaces, RootsShortcutsAndSystemFolders) {
    ScratchFolder scratch;
    EXPECT_TRUE(IsVolumeRoot(QStringLiteral("/")));
    EXPECT_FALSE(IsVolumeRoot(QString::fromStdString(scratch.path())));
    EXPECT_FALSE(IsVolumeRoot(QString::fromStdString(scratch.path() + "/missing")));

    const QString shortcut = QString::fromStdString(scratch.path() + "/Docs.lnk");
    const QString driveRoot = QString::fromStdString(scratch.path() + "/drives/T");
    // The target is given with a trailing slash; the resolved target comes back without it.
    ASSERT_TRUE(CreateShortcut(shortcut, driveRoot + "/", QString()));
    QString target;
    ASSERT_TRUE(ResolveShortcut(shortcut, &target));
    EXPECT_EQ(target, driveRoot);
    // A plain folder is no shortcut, so resolving it fails.
    EXPECT_FALSE(ResolveShortcut(QString::fromStdString(scratch.path()), &target));

    EXPECT_FALSE(IsOutsideWindowsFolder(QStringLiteral("/usr/share")));
    EXPECT_FALSE(IsOutsideWindowsFolder(QStringLiteral("/")));
    // System paths such as /usr/share and / count as inside; the scratch folder does not.
    EXPECT_TRUE(IsOutsideWindowsFolder(QString::fromStdString(scratch.path())));
}

}  // namespace
