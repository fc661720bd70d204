// Volume paths, file-system names and free space on the machine's own mounts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/system/volume_paths.h"

namespace fs = std::filesystem;

namespace {

// Kernel file-system type names map to display names: the three NTFS drivers all give NTFS, vfat
// and msdos give FAT32, exfat gives exFAT, and ext4 and xfs keep their own names.
TEST(FileSystemNameTest, WindowsNamesForSharedFileSystems) {
    const std::pair<const char*, const char*> cases[] = {
        {"ntfs", "NTFS"}, {"ntfs3", "NTFS"}, {"fuseblk", "NTFS"}, {"vfat", "FAT32"},
        {"msdos", "FAT32"}, {"exfat", "exFAT"}, {"ext4", "ext4"}, {"xfs", "xfs"},
    };
    for (const auto& [type, name] : cases) {
        EXPECT_EQ(FileSystemDisplayName(type), name) << type;
    }
}

// A path that does not exist still resolves to the mount point of the nearest existing part, here
// /proc. An empty path fails.
TEST(VolumePathTest, MountPointOfProcAndOfMissingPaths) {
    std::string mountPoint;
    ASSERT_TRUE(GetVolumePathName("/proc/self/status", &mountPoint));
    EXPECT_EQ(mountPoint, "/proc") << "/proc/self is a link and must not lead elsewhere";
    ASSERT_TRUE(GetVolumePathName("/proc/not/there/yet", &mountPoint));
    EXPECT_EQ(mountPoint, "/proc");
    EXPECT_FALSE(GetVolumePathName("", &mountPoint));
}

// The link sits in a fresh folder under /tmp, yet the answer is /proc. So a link given as the path
// is followed to the volume it leads to, instead of stopping at the volume holding the link.
TEST(VolumePathTest, FollowsLinksToTheVolumeTheyLeadTo) {
    std::string pattern = "/tmp/volume_paths_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fs::create_directory_symlink("/proc/self", pattern + "/me");
    std::string mountPoint;
    ASSERT_TRUE(GetVolumePathName(pattern + "/me", &mountPoint));
    EXPECT_EQ(mountPoint, "/proc");
    fs::remove_all(pattern);
}

// Space free to the caller can be at most the total free space, which can be at most the total
// size. A folder that does not exist fails.
TEST(FreeSpaceTest, TotalsAreConsistent) {
    uint64_t freeToCaller = 0, total = 0, totalFree = 0;
    ASSERT_TRUE(GetDiskFreeSpaceEx("/", &freeToCaller, &total, &totalFree));
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeToCaller, totalFree);
    EXPECT_LE(totalFree, total);
    EXPECT_FALSE(GetDiskFreeSpaceEx("/no/such/folder", &freeToCaller, &total, &totalFree));
}

}  // namespace
