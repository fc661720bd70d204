// Drive letters of real volumes: a container mounted by the driver host on a private
// root, formatted ext4, reached through its letter, its drive root, a folder mount
// point, locked and dismounted. Root only; each case in a private mount namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/system/dos_devices.h"
#include "platform/system/drive_roots.h"
#include "platform/system/logical_drives.h"
#include "platform/system/volume_device.h"
#include "platform/system/volume_lock.h"
#include "platform/system/volume_mount_points.h"
#include "platform/system/volume_paths.h"
#include "tests/system/nimbrel_host_fixture.h"
#include "tests/system/system_probes.h"

namespace fs = std::filesystem;

namespace {

// The 64 MiB container size; the length, partition-length and free-space checks below all compare
// against it.
constexpr uint64_t kVolumeSize = 64 * kSystemMiB;
constexpr char kPassword[] = "letters";

// A file descriptor, closed on every way out.
struct OpenFile {
    // Opens for read and write, creating the file with mode 0600 if it is missing. On failure fd
    // is -1, so every case asserts fd >= 0 before using it, and O_CLOEXEC keeps the descriptor out
    // of any process started meanwhile.
    explicit OpenFile(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
    // Only a descriptor that actually opened is closed, so a failed open makes the destructor do
    // nothing.
    ~OpenFile() {
        if (fd >= 0) close(fd);
    }
    int fd;
};

// True only when path itself is one of the mount points that MountPointsUnder reports, so a mount
// somewhere deeper inside path does not count.
bool IsMounted(const std::string& path) {
    const std::vector<std::string> mounts = MountPointsUnder(path);
    return std::find(mounts.begin(), mounts.end(), path) != mounts.end();
}

class VolumeLettersTest : public NimbrelHostFixture {
protected:
    // The environment variable is set before the base SetUp runs, so everything the host fixture
    // starts sees it. After that, each step needs the one before it: the container, the mount that
    // yields device_ and loop_, ext4 on the loop device, and then the letter T.
    void SetUp() override {
        setenv("TESSALINE_IMPLICIT_LETTERS", "0", 1);
        NimbrelHostFixture::SetUp();
        // Returning here leaves root() as the base fixture left it; TearDown checks root().empty()
        // so that it does not unmount or remove anything on a host that never started.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(MakeContainer(WorkPath("letters.kvx"), kVolumeSize, kPassword));
        ASSERT_NO_FATAL_FAILURE(MountVolume(WorkPath("letters.kvx"), kPassword, &device_, &loop_));
        ASSERT_NO_FATAL_FAILURE(MakeExt4(loop_));
        // The letter's target is the driver's disk name with the device number in decimal; for
        // example, device 3 gives \Device\Nimbrel\Disk3.
        target_ = u"\\Device\\Nimbrel\\Disk" + QStringNumber(device_);
        // With DDD_RAW_TARGET_PATH the target is given as a device path, not a DOS path. Only T is
        // defined, so U stays free for the negative checks.
        ASSERT_EQ(DefineDosDevice(root(), DDD_RAW_TARGET_PATH, u"T:", target_), DosDeviceResult::Ok);
        // Docs is created empty, which makes it a valid folder mount point for the cases that use
        // one.
        folder_ = WorkPath("Docs");
        fs::create_directory(folder_);
    }

    // Whatever a case left mounted goes before the host checks that nothing is left.
    void TearDown() override {
        if (!root().empty()) {
            // Each path is unmounted with MNT_DETACH until it is no longer a mount point, so
            // stacked mounts come off one by one. The loop stops as soon as an unmount fails, so
            // it cannot spin. The empty-path check covers a folder_ that SetUp never filled.
            for (const std::string& path : {folder_, DriveRootFolder(root(), 'T')}) {
                while (!path.empty() && IsMounted(path) && umount2(path.c_str(), MNT_DETACH) == 0) {
                }
            }
            // The letter is removed whether or not a case already removed it; the result is
            // ignored for that reason.
            DefineDosDevice(root(), DDD_REMOVE_DEFINITION, u"T:", u"");
        }
        NimbrelHostFixture::TearDown();
        // The variable is unset only after the base TearDown, so the host keeps it until it has
        // finished.
        unsetenv("TESSALINE_IMPLICIT_LETTERS");
    }

    // Widens each decimal digit to a UTF-16 unit. The digits are ASCII, so a plain copy is enough;
    // for example, 12 becomes u"12".
    static std::u16string QStringNumber(uint16_t n) {
        const std::string text = std::to_string(n);
        return {text.begin(), text.end()};
    }

    // Passes true, which mounts the drive root on first use (see
    // DriveRootIsMountedOnFirstUseOnly). If that fails, it records a non-fatal failure and returns
    // an empty string.
    std::string DriveRoot() {
        std::string path;
        EXPECT_TRUE(DriveRootPath(root(), 'T', true, &path));
        return path;
    }

    // Filled in by MountVolume; it becomes the number in target_.
    uint16_t device_ = 0;
    std::string loop_;
    std::u16string target_;
    std::string folder_;
};

TEST_F(VolumeLettersTest, LetterOpensTheVolumeAndAnswersItsQueries) {
    // T is the only letter in use, since SetUp defined just this one and the environment variable
    // is set before the host starts.
    EXPECT_EQ(LogicalDriveLetters(root()), std::vector<char>{'T'});
    std::unique_ptr<VolumeHandle> volume;
    ASSERT_TRUE(VolumeHandle::Open(root(), 'T', true, &volume));
    EXPECT_EQ(volume->BlockDevice(), loop_);
    AlignedBuffer first(4096);
    ASSERT_TRUE(volume->ReadAt(0, first.data(), first.size));
    // The ext4 superblock begins at byte 1024, and its 16-bit little-endian magic sits 56 bytes
    // into it, so the two bytes are combined low byte first.
    EXPECT_EQ(first.data()[1024 + 56] | first.data()[1024 + 57] << 8, 0xEF53) << "ext4 superblock magic";
    int64_t length = 0;
    ASSERT_TRUE(volume->GetLengthInfo(&length));
    EXPECT_EQ(length, static_cast<int64_t>(kVolumeSize));
    PARTITION_INFORMATION_LINUX partition;
    ASSERT_TRUE(volume->GetPartitionInfo(&partition));
    EXPECT_EQ(partition.StartingOffset, 0);
    EXPECT_EQ(partition.PartitionLength, static_cast<int64_t>(kVolumeSize));
    DISK_GEOMETRY_LINUX geometry;
    ASSERT_TRUE(volume->GetDriveGeometry(&geometry));
    EXPECT_EQ(geometry.MediaType, MEDIA_TYPE_LINUX::FixedMedia);
    // The sector size is not pinned to one value; the test only requires a multiple of 512.
    EXPECT_EQ(geometry.BytesPerSector % 512, 0u);

    std::unique_ptr<VolumeHandle> none;
    // U was never defined, so opening it must fail and leave nothing opened.
    EXPECT_FALSE(VolumeHandle::Open(root(), 'U', false, &none)) << "a free letter opens nothing";
}

TEST_F(VolumeLettersTest, DriveRootIsMountedOnFirstUseOnly) {
    std::string path;
    // Passing false only asks and never mounts, so before any DriveRoot() call it finds nothing.
    EXPECT_FALSE(DriveRootPath(root(), 'T', false, &path)) << "nothing mounted before first use";
    const std::string driveRoot = DriveRoot();
    ASSERT_EQ(driveRoot, DriveRootFolder(root(), 'T'));
    ASSERT_TRUE(DriveRootPath(root(), 'T', true, &path));
    // DriveRoot() and the DriveRootPath(..., true) call above make two uses, yet exactly one mount
    // may exist.
    EXPECT_EQ(MountPointsUnder(driveRoot).size(), 1u) << "a second use must not mount again";

    std::ofstream(driveRoot + "/note.txt") << "hello";
    std::string mountPoint, fileSystem;
    ASSERT_TRUE(GetVolumePathName(driveRoot + "/note.txt", &mountPoint));
    EXPECT_EQ(mountPoint, driveRoot);
    ASSERT_TRUE(GetVolumeFileSystemName(mountPoint, &fileSystem));
    EXPECT_EQ(fileSystem, "ext4");
    uint64_t freeToCaller = 0, total = 0, totalFree = 0;
    ASSERT_TRUE(GetDiskFreeSpaceEx(driveRoot, &freeToCaller, &total, &totalFree));
    // ext4 keeps part of the 64 MiB for itself, so the total is expected to lie between half the
    // container and all of it.
    EXPECT_GT(total, kVolumeSize / 2);
    EXPECT_LE(total, kVolumeSize);
    EXPECT_GT(freeToCaller, 0u);
}

TEST_F(VolumeLettersTest, MountPointShowsTheVolumeOnAnEmptyFolderOnly) {
    const std::string driveRoot = DriveRoot();
    std::ofstream(driveRoot + "/note.txt") << "hello";
    fs::create_directories(WorkPath("Full"));
    std::ofstream(WorkPath("Full/one")) << "x";
    // A folder that already holds a file and a folder that does not exist are both refused.
    EXPECT_FALSE(SetVolumeMountPoint(root(), WorkPath("Full"), 'T'));
    EXPECT_FALSE(SetVolumeMountPoint(root(), WorkPath("Missing"), 'T'));
    // A link at the folder's name is not followed, even to an empty folder: whoever
    // may write the parent would choose where the volume goes.
    fs::create_directories(WorkPath("Elsewhere"));
    fs::create_directory_symlink(WorkPath("Elsewhere"), WorkPath("Link"));
    EXPECT_FALSE(SetVolumeMountPoint(root(), WorkPath("Link"), 'T'));
    // Besides the refusal, the link's target must not have been mounted indirectly.
    EXPECT_FALSE(IsMounted(WorkPath("Elsewhere")));

    ASSERT_TRUE(SetVolumeMountPoint(root(), folder_, 'T'));
    EXPECT_TRUE(fs::exists(folder_ + "/note.txt"));
    std::string mountPoint;
    ASSERT_TRUE(GetVolumePathName(folder_ + "/note.txt", &mountPoint));
    EXPECT_EQ(mountPoint, folder_);
    // A second mount on a folder that is already a mount point is refused.
    EXPECT_FALSE(SetVolumeMountPoint(root(), folder_, 'T')) << "already a mount point";

    ASSERT_TRUE(DeleteVolumeMountPoint(folder_));
    EXPECT_FALSE(IsMounted(folder_));
    // note.txt lived on the volume, so once the folder is unmounted it is empty again.
    EXPECT_FALSE(fs::exists(folder_ + "/note.txt"));
    EXPECT_FALSE(DeleteVolumeMountPoint(folder_)) << "nothing mounted there any more";
}

TEST_F(VolumeLettersTest, LockOfAnIdleVolumeUnmountsEveryMount) {
    // Called only to mount the drive root, so the volume has two mounts for the lock to remove:
    // the drive root and the folder.
    DriveRoot();
    ASSERT_TRUE(SetVolumeMountPoint(root(), folder_, 'T'));
    EXPECT_EQ(LockAndDismountVolume(root(), 'T'), VolumeLockResult::Dismounted);
    EXPECT_FALSE(IsMounted(folder_));
    EXPECT_FALSE(IsMounted(DriveRootFolder(root(), 'T')));
    // A letter that was never defined gives NotFound, not a failed dismount.
    EXPECT_EQ(LockAndDismountVolume(root(), 'U'), VolumeLockResult::NotFound);
}

// The open file sits on the mount unmounted last (the drive root) or first (the folder).
class BusyVolumeTest : public VolumeLettersTest, public ::testing::WithParamInterface<bool> {};

// The parameter picks which mount holds the open file: true picks the drive root, false the
// folder. Either way the lock must fail with AccessDenied and leave both mounts in place. The file
// is then visible through both, because they show the same volume. Once the block closes the file,
// the same lock succeeds.
TEST_P(BusyVolumeTest, FailedLockLeavesEveryMountAsItWas) {
    const std::string driveRoot = DriveRoot();
    ASSERT_TRUE(SetVolumeMountPoint(root(), folder_, 'T'));
    {
        OpenFile busy((GetParam() ? driveRoot : folder_) + "/open.txt");
        ASSERT_GE(busy.fd, 0);
        EXPECT_EQ(LockAndDismountVolume(root(), 'T'), VolumeLockResult::AccessDenied);
        EXPECT_TRUE(IsMounted(driveRoot));
        EXPECT_TRUE(IsMounted(folder_));
        EXPECT_TRUE(fs::exists(folder_ + "/open.txt")) << "the folder shows the volume again";
        EXPECT_TRUE(fs::exists(driveRoot + "/open.txt"));
    }
    EXPECT_EQ(LockAndDismountVolume(root(), 'T'), VolumeLockResult::Dismounted);
    EXPECT_FALSE(IsMounted(driveRoot));
    EXPECT_FALSE(IsMounted(folder_));
}

// Names the two instances by where the open file sits.
INSTANTIATE_TEST_SUITE_P(OpenFileOn, BusyVolumeTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "DriveRoot" : "MountPointFolder"; });

// Removing the letter detaches the drive root lazily: it no longer counts as mounted and its empty
// folder is deleted. The descriptor opened before removal still writes, and reading back at offset
// 0 returns "still", because the file was new and the write started at 0.
TEST_F(VolumeLettersTest, RemovingTheLetterDetachesLazilyAndOpenFilesKeepWorking) {
    const std::string driveRoot = DriveRoot();
    {
        OpenFile open(driveRoot + "/kept.txt");
        ASSERT_GE(open.fd, 0);
        ASSERT_EQ(DefineDosDevice(root(), DDD_REMOVE_DEFINITION, u"T:", u""), DosDeviceResult::Ok);
        EXPECT_FALSE(IsMounted(driveRoot));
        EXPECT_FALSE(fs::exists(driveRoot)) << "the empty drive-root folder goes with the letter";
        EXPECT_EQ(write(open.fd, "still", 5), 5);
        char back[5] = {};
        EXPECT_EQ(pread(open.fd, back, sizeof(back), 0), 5);
        EXPECT_EQ(std::string(back, 5), "still");
        EXPECT_TRUE(LogicalDriveLetters(root()).empty());
    }
}

}  // namespace
