// Volumes served by the driver host, end to end: a container mounted, formatted,
// filled through a real file system, unmounted, searched for plaintext, mounted again
// and read back; and two volumes at once.
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/layout.h"
#include "tests/system/nimbrel_host_fixture.h"
#include "tests/system/system_probes.h"
#include "tests/system/test_file_set.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "tessaline system";

using VolumeRoundTripTest = NimbrelHostFixture;

TEST_F(VolumeRoundTripTest, FilesAreStoredEncryptedAndReadBackAfterRemount) {
    const std::string container = WorkPath("one.kvx");
    constexpr uint64_t kVolumeSize = 64 * kSystemMiB;
    ASSERT_NO_FATAL_FAILURE(MakeContainer(container, kVolumeSize, kPassword));
    uint16_t device = 0;
    std::string loop;
    ASSERT_NO_FATAL_FAILURE(MountVolume(container, kPassword, &device, &loop));
    EXPECT_EQ(fs::file_size(DiskPath(device)), kVolumeSize);
    EXPECT_EQ(BlockDeviceBytes(loop), kVolumeSize) << loop;

    ASSERT_NO_FATAL_FAILURE(MakeExt4(loop));
    const std::string mountPoint = WorkPath("fs");
    ASSERT_NO_FATAL_FAILURE(MountExt4(loop, mountPoint));
    const std::vector<TestFile> files = MakeFileSet(1, 300);
    std::string error;
    ASSERT_TRUE(WriteFileSet(mountPoint, files, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(UnmountFileSystem(mountPoint));

    // The volume holds the plaintext, so a search that finds nothing in the container
    // has really looked.
    const std::vector<PlaintextRun> runs = DistinctiveRuns(files);
    EXPECT_EQ(CountRunsFoundIn(DiskPath(device), runs), static_cast<int64_t>(runs.size()));
    ASSERT_NO_FATAL_FAILURE(UnmountVolume(device));
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(fs::symlink_status(LoopLinkPath(device))); },
                          std::chrono::seconds(2)));
    EXPECT_GT(fs::file_size(container), kContainerHeaderSize);
    EXPECT_EQ(CountRunsFoundIn(container, runs), 0);

    ASSERT_NO_FATAL_FAILURE(MountVolume(container, kPassword, &device, &loop));
    ASSERT_NO_FATAL_FAILURE(MountExt4(loop, mountPoint));
    EXPECT_EQ(CompareFileSet(mountPoint, files), std::vector<std::string>{});
    ASSERT_NO_FATAL_FAILURE(UnmountFileSystem(mountPoint));
    ASSERT_NO_FATAL_FAILURE(UnmountVolume(device));
}

TEST_F(VolumeRoundTripTest, TwoVolumesAtOnceKeepTheirDataApart) {
    struct Volume {
        std::string container;
        uint64_t size;
        std::vector<TestFile> files;
        uint16_t device = 0;
        std::string loop;
        std::string mountPoint;
    };
    // Different sizes, so that a mix-up of the two shows in the devices' sizes too.
    Volume volumes[] = {
        {WorkPath("a.kvx"), 64 * kSystemMiB, MakeFileSet(2, 60), 0, "", WorkPath("fs_a")},
        {WorkPath("b.kvx"), 96 * kSystemMiB, MakeFileSet(3, 60), 0, "", WorkPath("fs_b")},
    };
    for (Volume& volume : volumes) {
        ASSERT_NO_FATAL_FAILURE(MakeContainer(volume.container, volume.size, kPassword));
        ASSERT_NO_FATAL_FAILURE(MountVolume(volume.container, kPassword, &volume.device, &volume.loop));
        EXPECT_EQ(fs::file_size(DiskPath(volume.device)), volume.size);
        EXPECT_EQ(BlockDeviceBytes(volume.loop), volume.size);
        ASSERT_NO_FATAL_FAILURE(MakeExt4(volume.loop));
        ASSERT_NO_FATAL_FAILURE(MountExt4(volume.loop, volume.mountPoint));
    }
    ASSERT_NE(volumes[0].device, volumes[1].device);
    ASSERT_NE(volumes[0].loop, volumes[1].loop);
    for (Volume& volume : volumes) {
        std::string error;
        ASSERT_TRUE(WriteFileSet(volume.mountPoint, volume.files, &error)) << error;
    }
    for (Volume& volume : volumes) {
        ASSERT_NO_FATAL_FAILURE(UnmountFileSystem(volume.mountPoint));
        ASSERT_NO_FATAL_FAILURE(UnmountVolume(volume.device));
    }

    // Mounted again in the same order: the driver offers the most recently created free
    // device first, so each volume now lands on the device the other one had.
    for (Volume& volume : volumes) {
        ASSERT_NO_FATAL_FAILURE(MountVolume(volume.container, kPassword, &volume.device, &volume.loop));
        ASSERT_NO_FATAL_FAILURE(MountExt4(volume.loop, volume.mountPoint));
    }
    for (Volume& volume : volumes) {
        EXPECT_EQ(CompareFileSet(volume.mountPoint, volume.files), std::vector<std::string>{})
            << volume.container;
    }
}

}  // namespace
