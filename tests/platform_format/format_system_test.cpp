// Formatting a container volume through the driver host: the result is a healthy file
// system, the progress reaches the caller in order, and the format leaves nearly all of
// a large sparse container unallocated.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "formats/chunk_map.h"
#include "formats/header.h"
#include "formats/layout.h"
#include "platform/system/disks.h"
#include "platform/system/formatting.h"
#include "platform/system/formatting_command.h"
#include "tests/platform_format/loop_device.h"
#include "tests/system/nimbrel_host_fixture.h"
#include "tests/system/system_probes.h"

namespace {

constexpr uint64_t kGiB = 1024 * kSystemMiB;
constexpr char kPassword[] = "format test password";

class RecordingProgress : public FormatProgress {
public:
    void OnFormatProgress(int percent) override { reports.push_back(percent); }
    std::vector<int> reports;
};

void ExpectRisingToHundred(const std::vector<int>& reports) {
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), 0);
    EXPECT_EQ(reports.back(), 100);
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_LT(reports[i - 1], reports[i]) << "report " << i;
    }
}

CHUNK_MAP ReadPrimaryChunkMap(const std::string& container) {
    CHUNK_MAP map{};
    std::ifstream in(container, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(kPrimaryMapOffset));
    in.read(reinterpret_cast<char*>(&map), sizeof(map));
    EXPECT_TRUE(in.good()) << container;
    return map;
}

// A file system mounted by the test, unmounted when the guard goes.
struct MountedFolder {
    std::string folder;
    ~MountedFolder() {
        if (umount2(folder.c_str(), 0) != 0) {
            ADD_FAILURE() << "cannot unmount " << folder << ": " << std::strerror(errno);
            umount2(folder.c_str(), MNT_DETACH);
        }
    }
};

struct FormatCase {
    const char16_t* fileSystem;
    const char* label;
    uint16_t maxChunks;
};

class FormatSystemTest : public NimbrelHostFixture, public ::testing::WithParamInterface<FormatCase> {
protected:
    // The file system's own checker finds nothing to repair, and the label is empty.
    void ExpectCheckedClean(const std::string& loop) {
        const std::string type = GetParam().label;
        const ProgramResult check = type == "ext4"
                                        ? RunProgram({"e2fsck", "-f", "-n", loop})
                                        : RunProgram({"ntfsfix", "--no-action", loop});
        EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
        const ProgramResult probe = RunProgram({"blkid", "-p", "-o", "export", loop});
        EXPECT_NE(probe.out.find("TYPE=" + type), std::string::npos) << probe.out;
        EXPECT_EQ(probe.out.find("LABEL="), std::string::npos) << "label not empty: " << probe.out;
    }

    // A file written on the mounted file system reads back (ext4 by the kernel; NTFS
    // through ntfs-3g when it is installed).
    void ExpectUsable(const std::string& loop) {
        const std::string folder = WorkPath("mounted");
        std::filesystem::create_directories(folder);
        const ProgramResult mounted =
            std::string(GetParam().label) == "ext4"
                ? RunProgram({"mount", "-t", "ext4", "-o", "noinit_itable", loop, folder})
                : RunProgram({"ntfs-3g", loop, folder});
        ASSERT_EQ(mounted.exitStatus, 0) << mounted.out << mounted.err;
        MountedFolder guard{folder};
        std::ofstream(folder + "/file") << "written after the format";
        std::ifstream in(folder + "/file");
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "written after the format");
    }
};

// A 252 GiB container (64 MiB chunks) formatted as a fresh folder volume is.
TEST_P(FormatSystemTest, LargeSparseVolumeFormatsHealthyIntoFewChunks) {
    const uint64_t volumeSize = 252 * kGiB;
    ASSERT_EQ(ChooseChunkSize(volumeSize), 64);
    const std::string container = WorkPath("large.kvx");
    ASSERT_NO_FATAL_FAILURE(MakeContainer(container, volumeSize, kPassword));
    uint16_t device = 0;
    std::string loop;
    ASSERT_NO_FATAL_FAILURE(MountVolume(container, kPassword, &device, &loop));

    // The loop device of our own volume is no disk.
    for (const BlockDisk& disk : ListDisks()) {
        EXPECT_NE(disk.devicePath, loop) << "our volume listed as disk " << disk.number;
    }

    RecordingProgress progress;
    ASSERT_TRUE(FormatBlockDevice(loop, GetParam().fileSystem, &progress));
    ExpectRisingToHundred(progress.reports);
    ASSERT_NO_FATAL_FAILURE(ExpectCheckedClean(loop));

    // What the format alone allocated, before anything else writes to the volume.
    UnmountVolume(device);
    const CHUNK_MAP map = ReadPrimaryChunkMap(container);
    ASSERT_TRUE(ChunkMapChecksumValid(map));
    const uint16_t allocated = CountAllocatedChunks(map);
    std::cout << GetParam().label << " on 252 GiB: " << allocated << " chunks of 64 MiB\n";
    EXPECT_LE(allocated, GetParam().maxChunks);

    // Mounted again, the file system is there and takes files.
    ASSERT_NO_FATAL_FAILURE(MountVolume(container, kPassword, &device, &loop));
    ASSERT_NO_FATAL_FAILURE(ExpectUsable(loop));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FormatSystemTest,
                         ::testing::Values(FormatCase{u"ext4", "ext4", 5},
                                           FormatCase{u"NTFS", "ntfs", 6}),
                         [](const auto& info) { return std::string(info.param.label); });

// Formats on a plain loop device: the failures, and the file systems that need no
// large volume to show they come out right.
class LoopFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
        char folder[] = "/tmp/format_failure_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        image_ = folder_ + "/volume.img";
        std::ofstream(image_).close();
        std::filesystem::resize_file(image_, 512 * kSystemMiB);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    std::string folder_;
    std::string image_;
};

TEST_F(LoopFormatTest, ReadOnlyDeviceFormatsToFalse) {
    TestLoopDevice loop;
    std::string error;
    ASSERT_TRUE(loop.Attach(image_, /*readOnly=*/true, /*scanPartitions=*/false, &error)) << error;
    for (const char16_t* fileSystem : {u"ext4", u"NTFS"}) {
        RecordingProgress progress;
        EXPECT_FALSE(FormatBlockDevice(loop.path(), fileSystem, &progress));
        EXPECT_TRUE(std::find(progress.reports.begin(), progress.reports.end(), 100) ==
                    progress.reports.end());
    }
}

TEST_F(LoopFormatTest, MissingToolFormatsToFalse) {
    if (!FindFormatTool("mkfs.exfat").empty()) {
        GTEST_SKIP() << "mkfs.exfat is installed here; no tool is missing";
    }
    TestLoopDevice loop;
    std::string error;
    ASSERT_TRUE(loop.Attach(image_, false, false, &error)) << error;
    RecordingProgress progress;
    EXPECT_FALSE(FormatBlockDevice(loop.path(), u"exFAT", &progress));
    EXPECT_TRUE(progress.reports.empty());
}

TEST_F(LoopFormatTest, Fat32FormatsWithFourKiBClusters) {
    TestLoopDevice loop;
    std::string error;
    ASSERT_TRUE(loop.Attach(image_, false, false, &error)) << error;
    RecordingProgress progress;
    ASSERT_TRUE(FormatBlockDevice(loop.path(), u"FAT32", &progress));
    ExpectRisingToHundred(progress.reports);
    std::vector<uint8_t> boot;
    ASSERT_TRUE(ReadBlockDeviceBytes(loop.path(), 0, 512, &boot));
    EXPECT_EQ(boot[11] | boot[12] << 8, 512);  // bytes per sector
    EXPECT_EQ(boot[13], 8);                    // sectors per cluster
    EXPECT_EQ(std::string(boot.begin() + 0x52, boot.begin() + 0x5A), "FAT32   ");
}

}  // namespace

namespace {

TEST_F(LoopFormatTest, ExtFamilyFormatsCleanOnASmallVolume) {
    TestLoopDevice loop;
    std::string error;
    ASSERT_TRUE(loop.Attach(image_, false, false, &error)) << error;
    for (const char16_t* fileSystem : {u"ext2", u"ext3", u"ext4"}) {
        const std::string type(fileSystem, fileSystem + 4);
        SCOPED_TRACE(type);
        RecordingProgress progress;
        ASSERT_TRUE(FormatBlockDevice(loop.path(), fileSystem, &progress));
        ExpectRisingToHundred(progress.reports);
        const ProgramResult check = RunProgram({"e2fsck", "-f", "-n", loop.path()});
        EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
        const ProgramResult probe = RunProgram({"blkid", "-p", "-o", "export", loop.path()});
        EXPECT_NE(probe.out.find("TYPE=" + type + "\n"), std::string::npos) << probe.out;
    }
}

}  // namespace
