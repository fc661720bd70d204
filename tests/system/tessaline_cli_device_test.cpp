// tessaline-cli's device commands as a script uses them, on a partitioned loop disk:
// list the partitions, encrypt one, list, unmount, mount it again; and the refusals,
// each leaving the partition as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/layout.h"
#include "tests/app_volume/partitioned_loop_disk.h"
#include "tests/app_volume/scoped_environment.h"
#include "tests/app_volume/scratch_folders.h"
#include "tests/system/child_process.h"
#include "tests/system/nimbrel_host_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr char kPassword[] = "cli device secret";
// Partition 1 starts at 1 MiB and is 16 MiB long, partition 2 starts at 17 MiB and is 1024 MiB
// long, so both end by 1041 MiB inside the 1100 MiB image.
const std::vector<PartitionLayout> kTwoPartitions = {{1, 1 * kMiB, 16 * kMiB, false},
                                                     {2, 17 * kMiB, 1024 * kMiB, false}};

// Keeps only the low byte of each UTF-16 unit, which is enough for ASCII device names.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TessalineCliDeviceTest : public NimbrelHostFixture {
protected:
    void SetUp() override {
        NimbrelHostFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A missing tool skips the test rather than failing it.
        for (const char* program : {"sfdisk", "losetup", "partx", "mkntfs", "ntfs-3g"}) {
            if (FindProgram(program).empty()) GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it)";
        }
        ASSERT_FALSE(scratch_.path().empty());
        // Its presence tells TearDown that SetUp got past the skips.
        rootOverride_ = std::make_unique<NamespaceRootOverride>(root());
        noImplicitLetters_ = std::make_unique<ScopedEnvironment>("TESSALINE_IMPLICIT_LETTERS", "0");
        image_ = scratch_.path() + "/disk.img";
        // The 1100 MiB image with both partitions of kTwoPartitions.
        ASSERT_NO_FATAL_FAILURE(disk_.Attach(image_, 1100 * kMiB, kTwoPartitions));
    }
    void TearDown() override {
        // Runs only when SetUp got this far, so a skipped test never runs the CLI; unmounting
        // everything keeps mounts from outliving the test.
        if (rootOverride_) Cli({"unmount", "--all"});
        NimbrelHostFixture::TearDown();
    }

    ProgramResult Cli(std::vector<std::string> arguments, const std::string& input = "") {
        arguments.insert(arguments.begin(), TESSALINE_CLI_PATH);
        // The CLI's path goes first; each run may take up to 300 seconds.
        return RunProgram(arguments, input, std::chrono::seconds(300));
    }

    std::string Header(uint32_t number) {
        std::ifstream in(image_, std::ios::binary);
        // Reads kDeviceHeaderSize bytes at the partition's start straight from the image file;
        // number is 1-based.
        in.seekg(static_cast<std::streamoff>(kTwoPartitions[number - 1].start));
        std::string bytes(kDeviceHeaderSize, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }

    ScratchFolder scratch_;
    std::string image_;
    PartitionedLoopDisk disk_;  // after the scratch folder: detached before the image goes
    std::unique_ptr<NamespaceRootOverride> rootOverride_;
    std::unique_ptr<ScopedEnvironment> noImplicitLetters_;
};

TEST_F(TessalineCliDeviceTest, ListEncryptUnmountMountAgain) {
    const std::string second = Narrow(disk_.PartitionName(2));
    const ProgramResult devices = Cli({"devices"});
    ASSERT_EQ(devices.exitStatus, 0) << devices.err;
    // The first line of the output is the column header.
    EXPECT_EQ(devices.out.substr(0, devices.out.find('\n')), "盘符\t设备路径\t总大小\t已加密\t块设备\t磁盘\t文件系统\t标签");
    // Named as the system names it too: the block device, its disk (a loop device's
    // image and size), no file system, no label.
    EXPECT_NE(devices.out.find("\t" + second + "\t1024.00MB\t否\t" + disk_.PartitionDevice(2) + "\t回环设备 " + image_ +
                               ",1.07GB\t\t\n"),
              std::string::npos)
        << devices.out;
    // PartitionName(0) names the whole disk, which must not be listed.
    EXPECT_EQ(devices.out.find(Narrow(disk_.PartitionName(0))), std::string::npos) << "no whole disk is offered";

    const ProgramResult encrypted = Cli({"encrypt-device", disk_.PartitionDevice(2), "--hint", "提示", "--yes",
                                         "--password-stdin"},
                                        std::string(kPassword) + "\n");
    ASSERT_EQ(encrypted.exitStatus, 0) << encrypted.err;
    // The encrypted partition is mounted as drive C under the root's drives folder, and that path
    // is all that goes to stdout.
    const std::string driveC = root() + "/drives/C";
    EXPECT_EQ(encrypted.out, driveC + "\n");
    EXPECT_NE(encrypted.err.find("动态加密设备成功..."), std::string::npos) << encrypted.err;
    // A marker written through the mounted drive, read back after unmounting and mounting again.
    std::ofstream(driveC + "/note.txt") << "CLI-DEVICE-MARKER";

    const ProgramResult listed = Cli({"list"});
    // The partition named by its NT path and as the system names it; then the drive
    // root where its files are.
    EXPECT_NE(listed.out.find("C:\t" + second + "  " + disk_.PartitionDevice(2) + "(磁盘 回环设备 " + image_), std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("\t否\t" + driveC + "\t"), std::string::npos) << listed.out;
    const ProgramResult unmounted = Cli({"unmount", "c:"});
    ASSERT_EQ(unmounted.exitStatus, 0) << unmounted.err;
    // Only the header line remains when nothing is mounted.
    EXPECT_EQ(Cli({"list"}).out, "访问路径\t源路径\t可用空间\t总空间\t是否只读\t挂载点\t闲置时间\t自动卸载时间\t未卸载原因\n");
    EXPECT_NE(Cli({"devices"}).out.find("\t" + second + "\t1024.00MB\t是\t"), std::string::npos);

    // Named by its NT path: the hint first, a wrong password mounts nothing.
    const ProgramResult wrong = Cli({"mount-device", second, "--password-stdin"}, "not it\n");
    // Exit status 1 for a wrong password, after the hint was shown.
    EXPECT_EQ(wrong.exitStatus, 1);
    EXPECT_NE(wrong.err.find("密码提示:提示"), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.err.find("密码错误"), std::string::npos) << wrong.err;

    const ProgramResult mounted =
        Cli({"mount-device", disk_.PartitionDevice(2), "--letter", "K", "--password-stdin"}, std::string(kPassword) + "\n");
    ASSERT_EQ(mounted.exitStatus, 0) << mounted.err;
    EXPECT_EQ(mounted.out, root() + "/drives/K\n");
    EXPECT_EQ(ReadAll(root() + "/drives/K/note.txt"), "CLI-DEVICE-MARKER");
    // The password fed on stdin must not appear on either stream of any of the three runs.
    for (const ProgramResult* result : {&encrypted, &wrong, &mounted}) {
        EXPECT_EQ(result->out.find(kPassword), std::string::npos);
        EXPECT_EQ(result->err.find(kPassword), std::string::npos);
    }

    // Unmounted by its partition's name.
    const ProgramResult byDevice = Cli({"unmount", disk_.PartitionDevice(2)});
    EXPECT_EQ(byDevice.exitStatus, 0) << byDevice.err;
    EXPECT_EQ(Cli({"list"}).out, "访问路径\t源路径\t可用空间\t总空间\t是否只读\t挂载点\t闲置时间\t自动卸载时间\t未卸载原因\n");
}

TEST_F(TessalineCliDeviceTest, RefusalsLeaveThePartitionAsItWas) {
    // The header before any refusal; each case must leave it byte for byte the same.
    const std::string before = Header(2);
    // Every case is fed the password, even those that never read it, so a refusal cannot come from
    // missing input.
    const std::string password = std::string(kPassword) + "\n";
    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;
        std::string message;
    };
    // Exit status 2 goes with the argument errors and 1 with refusals that look at the device or
    // its letter.
    const Case cases[] = {
        {{"encrypt-device", disk_.PartitionDevice(2), "--password-stdin"}, 1, "give --yes"},
        {{"encrypt-device", Narrow(disk_.PartitionName(0)), "--yes", "--password-stdin"}, 1, "不是分区"},
        {{"encrypt-device", disk_.path(), "--yes", "--password-stdin"}, 1, "不是分区"},
        {{"encrypt-device", scratch_.path(), "--yes", "--password-stdin"}, 1, "no disk or partition"},
        {{"encrypt-device", disk_.PartitionDevice(2), "--letter", "1", "--yes", "--password-stdin"}, 1,
         "获取未使用盘符失败"},
        {{"mount-device", disk_.PartitionDevice(2), "--password-stdin"}, 1, "动态加密信息被损坏"},
        {{"mount-device", disk_.PartitionDevice(2), "--yes"}, 2, "--yes"},
        {{"encrypt-device"}, 2, "needs exactly one DEVICE"},
        {{"devices", "extra"}, 2, "takes no operands"},
    };
    for (const Case& c : cases) {
        // The command and first operand name the failing case in messages.
        SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
        const ProgramResult result = Cli(c.arguments, password);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Checked after every case, so the case that touched the header is the one reported.
        EXPECT_EQ(Header(2), before);
        // None of the cases left anything mounted.
        EXPECT_EQ(Cli({"list"}).out, "访问路径\t源路径\t可用空间\t总空间\t是否只读\t挂载点\t闲置时间\t自动卸载时间\t未卸载原因\n");
    }
}

}  // namespace

namespace {

// A strong partition's header backed up and restored: refused while the volume is loaded
// (the driver holds the partition exclusively), and after its key slots were overwritten
// the restore lets the password load it again with its files.
TEST_F(TessalineCliDeviceTest, HeaderRestoreBringsBackAStrongPartitionWhoseKeySlotsWereDestroyed) {
    const std::string partition = disk_.PartitionDevice(1);
    // A small KDF memory and a single pass keep key derivation short in the test.
    const ProgramResult encrypted = Cli({"encrypt-device", partition, "--letter", "K", "--yes", "--password-stdin",
                                         "--kind", "strong", "--kdf-memory", "64", "--kdf-passes", "1"},
                                        std::string(kPassword) + "\n");
    ASSERT_EQ(encrypted.exitStatus, 0) << encrypted.err;
    std::ofstream(root() + "/drives/K/note.txt") << "STRONG-DEVICE-MARKER";
    const std::string backup = scratch_.path() + "/partition.header";
    const ProgramResult made = Cli({"header-backup", partition, backup});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    // The backup is exactly one header.
    EXPECT_EQ(fs::file_size(backup), kDeviceHeaderSize);

    const ProgramResult whileLoaded =
        Cli({"header-restore", partition, backup, "--password-stdin"}, std::string(kPassword) + "\n");
    EXPECT_EQ(whileLoaded.exitStatus, 1);
    EXPECT_NE(whileLoaded.err.find("正在使用中"), std::string::npos) << whileLoaded.err;
    // Unmounted so the image can be damaged and then restored.
    ASSERT_EQ(Cli({"unmount", "k:"}).exitStatus, 0);

    {
        std::fstream image(image_, std::ios::binary | std::ios::in | std::ios::out);
        // Four 512-byte sectors at 0x6000 into partition 1 are overwritten with 0x5A; the backup
        // still holds the bytes from before.
        image.seekp(static_cast<std::streamoff>(kTwoPartitions[0].start + 0x6000));
        const std::string noise(4 * 512, '\x5A');
        image.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    // Exit status 1: the damaged header no longer opens with the password.
    EXPECT_EQ(Cli({"mount-device", partition, "--letter", "K", "--password-stdin"}, std::string(kPassword) + "\n").exitStatus,
              1);

    const ProgramResult restored =
        Cli({"header-restore", partition, backup, "--password-stdin"}, std::string(kPassword) + "\n");
    // Restores from the backup made before the damage.
    ASSERT_EQ(restored.exitStatus, 0) << restored.err;
    const ProgramResult mounted =
        Cli({"mount-device", partition, "--letter", "K", "--password-stdin"}, std::string(kPassword) + "\n");
    ASSERT_EQ(mounted.exitStatus, 0) << mounted.err;
    // The file written before the damage is back, so only the header had been harmed.
    EXPECT_EQ(ReadAll(root() + "/drives/K/note.txt"), "STRONG-DEVICE-MARKER");
}

}  // namespace
