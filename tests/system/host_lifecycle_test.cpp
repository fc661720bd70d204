// The driver host's start and end: one host per root, and SIGTERM with volumes still
// mounted gives everything back and leaves the data in the containers.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/system/nimbrel_host.h"
#include "tests/system/system_probes.h"
#include "tests/system/test_file_set.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "lifecycle";

using HostLifecycleTest = NimbrelHost;

TEST_F(HostLifecycleTest, SecondHostOnTheSameRootIsRefusedAndTheFirstServesOn) {
    const ProgramResult second =
        RunProgram({NIMBREL_PATH, "--root", root()}, "", std::chrono::seconds(20));
    EXPECT_EQ(second.exitStatus, 1) << second.out << second.err;
    EXPECT_FALSE(second.err.empty() && second.out.empty()) << "refused without a message";
    EXPECT_EQ(DeviceCount(), 1);
}

TEST_F(HostLifecycleTest, SigtermWithTwoVolumesMountedLeavesNothingBehindAndKeepsTheData) {
    struct Volume {
        std::string container;
        std::vector<TestFile> files;
        std::string mountPoint;
        uint16_t device = 0;
        std::string loop;
    };
    Volume volumes[] = {
        {WorkPath("first.kvx"), MakeFileSet(4, 40), WorkPath("fs_first"), 0, ""},
        {WorkPath("second.kvx"), MakeFileSet(5, 40), WorkPath("fs_second"), 0, ""},
    };
    for (Volume& volume : volumes) {
        ASSERT_NO_FATAL_FAILURE(MakeContainer(volume.container, 64 * kSystemMiB, kPassword));
        ASSERT_NO_FATAL_FAILURE(MountVolume(volume.container, kPassword, &volume.device, &volume.loop));
        ASSERT_NO_FATAL_FAILURE(MakeExt4(volume.loop));
        ASSERT_NO_FATAL_FAILURE(MountExt4(volume.loop, volume.mountPoint));
        std::string error;
        ASSERT_TRUE(WriteFileSet(volume.mountPoint, volume.files, &error)) << error;
    }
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

}  // namespace
