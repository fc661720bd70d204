// The driver host's start and end: one host per root, SIGTERM with volumes still
// mounted gives everything back and leaves the data in the containers, and what a
// killed host left is taken away by the next one.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/posix/mount_table.h"
#include "tests/system/nimbrel_host_fixture.h"
#include "tests/system/system_probes.h"
#include "tests/system/test_file_set.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "lifecycle";

bool IsMountPoint(const std::string& folder) {
    for (const MountEntry& mount : ReadMountTable()) {
        if (mount.mountPoint == folder) return true;
    }
    return false;
}

struct Volume {
    std::string container;
    std::vector<TestFile> files;
    std::string mountPoint;
    uint16_t device = 0;
    std::string loop;
};

class HostLifecycleTest : public NimbrelHostFixture {
protected:
    // A new 64 MiB container, mounted, with an ext4 file system holding its files.
    void MakeVolumeWithFiles(Volume* volume) {
        ASSERT_NO_FATAL_FAILURE(MakeContainer(volume->container, 64 * kSystemMiB, kPassword));
        ASSERT_NO_FATAL_FAILURE(MountVolume(volume->container, kPassword, &volume->device, &volume->loop));
        ASSERT_NO_FATAL_FAILURE(MakeExt4(volume->loop));
        ASSERT_NO_FATAL_FAILURE(MountExt4(volume->loop, volume->mountPoint));
        std::string error;
        ASSERT_TRUE(WriteFileSet(volume->mountPoint, volume->files, &error)) << error;
    }
};

TEST_F(HostLifecycleTest, SecondHostOnTheSameRootIsRefusedAndTheFirstServesOn) {
    const ProgramResult second =
        RunProgram({NIMBREL_PATH, "--root", root()}, "", std::chrono::seconds(20));
    EXPECT_EQ(second.exitStatus, 1) << second.out << second.err;
    EXPECT_FALSE(second.err.empty() && second.out.empty()) << "refused without a message";
    EXPECT_EQ(DeviceCount(), 1);
}

TEST_F(HostLifecycleTest, SigtermWithTwoVolumesMountedLeavesNothingBehindAndKeepsTheData) {
    Volume volumes[] = {
        {WorkPath("first.kvx"), MakeFileSet(4, 40), WorkPath("fs_first"), 0, ""},
        {WorkPath("second.kvx"), MakeFileSet(5, 40), WorkPath("fs_second"), 0, ""},
    };
    for (Volume& volume : volumes) ASSERT_NO_FATAL_FAILURE(MakeVolumeWithFiles(&volume));
    // The first file system is unmounted here; the second is still mounted, its last
    // writes perhaps only in the page cache, when the host is told to stop: the host
    // unmounts it so that they reach the container.
    ASSERT_NO_FATAL_FAILURE(UnmountFileSystem(volumes[0].mountPoint));
    ForgetFileSystem(volumes[1].mountPoint);

    // Both volumes are still mounted in the driver; StopHost checks that the host left
    // no mount, loop device or socket behind.
    EXPECT_EQ(StopHost(), 0) << HostLog();
    for (const Volume& volume : volumes) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(LoopLinkPath(volume.device))));
        EXPECT_FALSE(fs::exists(fs::symlink_status(
            root() + "/dosdevices/nimbrel" + static_cast<char>('a' + volume.device))));
    }

    ASSERT_NO_FATAL_FAILURE(StartHost());
    for (Volume& volume : volumes) {
        ASSERT_NO_FATAL_FAILURE(MountVolume(volume.container, kPassword, &volume.device, &volume.loop));
        ASSERT_NO_FATAL_FAILURE(MountExt4(volume.loop, volume.mountPoint));
        EXPECT_EQ(CompareFileSet(volume.mountPoint, volume.files), std::vector<std::string>{})
            << volume.container;
    }
}

// An NTFS file system is served from user space by ntfs-3g: the host unmounts it before it
// unloads, so that what ntfs-3g still holds reaches the container.
TEST_F(HostLifecycleTest, SigtermUnmountsAnNtfsFileSystemOnAVolume) {
    Volume volume{WorkPath("ntfs.kvx"), MakeFileSet(6, 40), WorkPath("fs_ntfs"), 0, ""};
    ASSERT_NO_FATAL_FAILURE(MakeContainer(volume.container, 64 * kSystemMiB, kPassword));
    ASSERT_NO_FATAL_FAILURE(MountVolume(volume.container, kPassword, &volume.device, &volume.loop));
    const ProgramResult made = RunProgram({"mkntfs", "-Q", "-F", "-q", volume.loop});
    ASSERT_EQ(made.exitStatus, 0) << made.out << made.err;
    fs::create_directories(volume.mountPoint);
    const ProgramResult mounted = RunProgram({"ntfs-3g", volume.loop, volume.mountPoint});
    ASSERT_EQ(mounted.exitStatus, 0) << mounted.out << mounted.err;
    std::string error;
    const bool written = WriteFileSet(volume.mountPoint, volume.files, &error);
    if (!written) umount2(volume.mountPoint.c_str(), 0);
    ASSERT_TRUE(written) << error;

    EXPECT_EQ(StopHost(), 0) << HostLog();
    EXPECT_FALSE(IsMountPoint(volume.mountPoint)) << "the host left the NTFS file system mounted";
    if (IsMountPoint(volume.mountPoint)) umount2(volume.mountPoint.c_str(), MNT_DETACH);

    ASSERT_NO_FATAL_FAILURE(StartHost());
    ASSERT_NO_FATAL_FAILURE(MountVolume(volume.container, kPassword, &volume.device, &volume.loop));
    ASSERT_EQ(RunProgram({"ntfs-3g", "-o", "ro", volume.loop, volume.mountPoint}).exitStatus, 0);
    EXPECT_EQ(CompareFileSet(volume.mountPoint, volume.files), std::vector<std::string>{});
    EXPECT_EQ(umount2(volume.mountPoint.c_str(), 0), 0) << std::strerror(errno);
}

// A volume whose mount point cannot be made (a file that is not a link holds its name)
// is served without it; its unmount still takes its loop link and block device away,
// and the device serves the next mount with a block device of its own.
TEST_F(HostLifecycleTest, VolumeWithoutItsMountPointIsStillRemovedWhole) {
    const std::string blocker = root() + "/dosdevices/nimbrelb";
    std::ofstream(blocker) << "not a link";
    const std::string container = WorkPath("blocked.kvx");
    ASSERT_NO_FATAL_FAILURE(MakeContainer(container, 16 * kSystemMiB, kPassword));
    uint16_t device = 0;
    std::string loop;
    ASSERT_NO_FATAL_FAILURE(MountVolume(container, kPassword, &device, &loop));
    ASSERT_EQ(device, 1);
    const std::string attached = LoopBackingIdentity(loop);

    ASSERT_NO_FATAL_FAILURE(UnmountVolume(device));
    EXPECT_FALSE(fs::exists(fs::symlink_status(LoopLinkPath(device))));
    EXPECT_TRUE(WaitUntil([&] { return LoopBackingIdentity(loop) != attached; }, std::chrono::seconds(20)));
    EXPECT_TRUE(fs::is_regular_file(blocker)) << "not the mount manager's to remove";

    ASSERT_NO_FATAL_FAILURE(MountVolume(container, kPassword, &device, &loop));
    EXPECT_EQ(device, 1);
}

// kill -9 with two volumes mounted, file systems on them and a drive letter given to one:
// a plain start takes away what the dead host left, and both volumes mount again with
// every synced file intact. A file system the user mounted inside one of the dead ones
// keeps that one mounted, so that it stays where the user put it.
TEST_F(HostLifecycleTest, KilledHostIsCleanedUpByAPlainStartAndItsVolumesMountAgain) {
    Volume volumes[] = {
        {WorkPath("first.kvx"), MakeFileSet(6, 40), WorkPath("fs_first"), 0, ""},
        {WorkPath("second.kvx"), MakeFileSet(7, 40), WorkPath("fs_second"), 0, ""},
    };
    for (Volume& volume : volumes) ASSERT_NO_FATAL_FAILURE(MakeVolumeWithFiles(&volume));
    sync();  // what a kill cannot take: written and acknowledged
    const std::string dosDevices = root() + "/dosdevices/";
    fs::create_symlink("\\Device\\Nimbrel\\Disk1", dosDevices + "t:");  // the program's letter
    fs::create_symlink("\\Device\\Harddisk0\\Partition1", dosDevices + "x:");
    const std::string inner = volumes[1].mountPoint + "/inner";
    fs::create_directory(inner);
    ASSERT_EQ(mount("tmpfs", inner.c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
    std::ofstream(inner + "/note") << "kept";
    const std::string deadLoops[] = {LoopBackingIdentity(volumes[0].loop), LoopBackingIdentity(volumes[1].loop)};
    ASSERT_FALSE(deadLoops[0].empty() || deadLoops[1].empty());

    ASSERT_NO_FATAL_FAILURE(KillHost());
    ASSERT_NO_FATAL_FAILURE(StartHost());

    const std::string log = HostLog();
    EXPECT_NE(log.find("left by an earlier host"), std::string::npos) << log;
    for (const char* name : {"t:", "nimbrelb", "nimbrelc"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(dosDevices + name))) << name;
    }
    EXPECT_TRUE(fs::is_symlink(dosDevices + "x:")) << "a name of another device stays";
    EXPECT_TRUE(fs::is_symlink(dosDevices + "nimbrela")) << "the new host's control device";
    for (const Volume& volume : volumes) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(LoopLinkPath(volume.device))));
    }
    EXPECT_EQ(MountPointsUnder(volumes[0].mountPoint), std::vector<std::string>{});
    EXPECT_EQ(MountPointsUnder(volumes[1].mountPoint), (std::vector<std::string>{volumes[1].mountPoint, inner}));
    std::string note;
    std::ifstream(inner + "/note") >> note;
    EXPECT_EQ(note, "kept");
    // The first loop device lets go of the dead door's file; the second does once the
    // user's mounts go.
    EXPECT_TRUE(WaitUntil([&] { return LoopBackingIdentity(volumes[0].loop) != deadLoops[0]; },
                          std::chrono::seconds(20)));
    ASSERT_EQ(umount2(inner.c_str(), 0), 0) << std::strerror(errno);
    ASSERT_EQ(umount2(volumes[1].mountPoint.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    EXPECT_TRUE(WaitUntil([&] { return LoopBackingIdentity(volumes[1].loop) != deadLoops[1]; },
                          std::chrono::seconds(20)));

    for (Volume& volume : volumes) {
        ASSERT_NO_FATAL_FAILURE(MountVolume(volume.container, kPassword, &volume.device, &volume.loop));
        ASSERT_NO_FATAL_FAILURE(MountExt4(volume.loop, volume.mountPoint));
        EXPECT_EQ(CompareFileSet(volume.mountPoint, volume.files), std::vector<std::string>{}) << volume.container;
    }
}

}  // namespace
