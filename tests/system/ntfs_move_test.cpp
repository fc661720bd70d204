// A folder's files moved onto a fresh container volume formatted as NTFS, all through
// the program's volume services and the driver host: mount, letter, format, move,
// dismount, unmount; then the container, mounted again, still holds the tree.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/volume/driver_control.h"
#include "app/volume/folder_utilities.h"
#include "platform/posix/mount_table.h"
#include "platform/system/drive_roots.h"
#include "tests/app_volume/driver_control_host.h"
#include "tests/system/child_process.h"
#include "tests/system/nimbrel_host_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "ntfs move password";

std::string Pattern(size_t length, char seed) {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>(seed + i * 13 + i / 1000);
    }
    return text;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Nested folders (one of them empty), a non-ASCII name, an empty file and one of a
// little over 2 MiB; all of it an ordinary user's (4321), the folder and one file
// private to that user.
void MakeTree(const std::string& root) {
    fs::create_directories(root + "/a/b/c");
    fs::create_directories(root + "/a/empty folder");
    fs::create_directories(root + "/报告 Überblick");
    ASSERT_NO_FATAL_FAILURE(WriteFile(root + "/readme.txt", "a small file\n"));
    ASSERT_NO_FATAL_FAILURE(WriteFile(root + "/empty", ""));
    ASSERT_NO_FATAL_FAILURE(WriteFile(root + "/a/b/c/deep.txt", "deep"));
    ASSERT_NO_FATAL_FAILURE(WriteFile(root + "/报告 Überblick/数据.bin", Pattern(2 * 1024 * 1024 + 123, 'd')));
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        ASSERT_EQ(chown(item.path().c_str(), 4321, 4321), 0);
        ASSERT_EQ(chmod(item.path().c_str(), item.is_directory() ? 0755 : 0644), 0);
    }
    ASSERT_EQ(chown(root.c_str(), 4321, 4321), 0);
    ASSERT_EQ(chmod(root.c_str(), 0700), 0);
    ASSERT_EQ(chmod((root + "/a/b/c/deep.txt").c_str(), 0600), 0);
}

// Owner, group and mode of the folder and of every entry below it, by relative path.
std::map<std::string, std::string> Ownership(const std::string& root) {
    std::map<std::string, std::string> entries;
    auto describe = [&](const std::string& relative, const std::string& path) {
        struct stat info{};
        lstat(path.c_str(), &info);
        char text[64];
        std::snprintf(text, sizeof(text), "%u:%u %o", info.st_uid, info.st_gid, info.st_mode & 07777);
        entries[relative] = text;
    };
    describe(".", root);
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        describe(item.path().string().substr(root.size() + 1), item.path().string());
    }
    return entries;
}

// What a tree holds by relative path: "d" for a folder, "f" and the bytes for a file.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string relative = item.path().string().substr(root.size() + 1);
        entries[relative] = item.is_directory() ? "d" : "f" + ReadAll(item.path().string());
    }
    return entries;
}

std::string MountedFileSystemType(const std::string& folder) {
    std::string type;
    for (const MountEntry& entry : ReadMountTable()) {
        if (entry.mountPoint == folder) {
            type = entry.fileSystem;  // the last mount on the folder is the one seen
        }
    }
    return type;
}

class FormatProgressRecorder final : public IFormatExCallBack {
public:
    void OnFormatProgress(int32_t percent) override { percents.push_back(percent); }
    std::vector<int32_t> percents;
};

class MoveProgressRecorder final : public ICopyCallBack {
public:
    void OnCopyProgress(const QString& path, uint64_t bytesDone) override {
        calls.emplace_back(path.toStdString(), bytesDone);
    }
    std::vector<std::pair<std::string, uint64_t>> calls;
};

// The driver host on a private root, reached through CDriverControl as the program
// reaches it; whatever letter the test still holds is taken off in TearDown.
class NtfsMoveTest : public DriverControlHost {
protected:
    void SetUp() override {
        for (const char* program : {"mkntfs", "ntfs-3g"}) {
            if (FindProgram(program).empty()) {
                GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it)";
            }
        }
        DriverControlHost::SetUp();
    }
    void TearDown() override {
        if (letter_ != 0) {
            control_.LockAndDismount(letter_, 1);
            control_.RemoveDriveLetter(letter_);
        }
        DriverControlHost::TearDown();
    }

    uint8_t letter_ = 0;
};

TEST_F(NtfsMoveTest, FolderTreeMovesOntoAFreshNtfsVolumeAndStaysInTheContainer) {
    const std::string container = WorkPath("Documents.kvx");
    ASSERT_NO_FATAL_FAILURE(MakeContainer(container, 64 * kSystemMiB, kPassword));
    const uint16_t device = control_.GetFreeDeviceNumber(0);
    ASSERT_NE(device, 0);
    ASSERT_TRUE(control_.MountVolume(ContainerMountRequest(device, container, kPassword)));
    TrackVolume(device);
    ASSERT_FALSE(WaitForLoop(device).empty()) << "the volume's block device did not appear";

    letter_ = control_.FindFreeDriveLetter('T');
    ASSERT_EQ(letter_, 'T');
    ASSERT_TRUE(control_.AssignDriveLetter(device, letter_));
    FormatProgressRecorder formatProgress;
    ASSERT_TRUE(control_.FormatVolume(letter_, u"NTFS", &formatProgress));
    ASSERT_FALSE(formatProgress.percents.empty());
    EXPECT_EQ(formatProgress.percents.back(), 100);
    std::string driveRoot;
    ASSERT_TRUE(DriveRootPath(root(), static_cast<char>(letter_), true, &driveRoot));
    EXPECT_EQ(MountedFileSystemType(driveRoot), "fuseblk");  // NTFS, through ntfs-3g

    const std::string source = WorkPath("Documents");
    ASSERT_NO_FATAL_FAILURE(MakeTree(source));
    const auto tree = Snapshot(source);
    const auto ownership = Ownership(source);
    // Symbolic links move as links (ntfs-3g keeps them as reparse points); their owner
    // and mode are not compared, as NTFS keeps none of its own for a link.
    fs::create_symlink("deep.txt", source + "/a/b/c/to deep");
    fs::create_symlink("../nowhere", source + "/a/dangling");
    // A hard link across folders and a sparse file: ntfs-3g keeps both.
    ASSERT_EQ(link((source + "/a/b/c/deep.txt").c_str(), (source + "/报告 Überblick/deep link").c_str()), 0);
    {
        std::ofstream sparse(source + "/sparse.img", std::ios::binary);
        sparse.seekp(2 << 20);
        sparse << Pattern(8192, 's');
    }
    const std::string sparseBytes = ReadAll(source + "/sparse.img");
    auto linkedTree = Snapshot(source);
    for (const char* name : {"a/b/c/to deep", "a/dangling", "sparse.img"}) linkedTree.erase(name);
    KeepFolderAttributes(QString::fromStdString(source), QString::fromStdString(driveRoot));  // as encrypting does
    MoveProgressRecorder moveProgress;
    ASSERT_TRUE(MoveFolderContents(QString::fromStdString(source), QString::fromStdString(driveRoot), &moveProgress));
    EXPECT_EQ(fs::read_symlink(driveRoot + "/a/b/c/to deep"), "deep.txt");
    EXPECT_EQ(fs::read_symlink(driveRoot + "/a/dangling"), "../nowhere");
    fs::remove(driveRoot + "/a/b/c/to deep");
    fs::remove(driveRoot + "/a/dangling");
    EXPECT_TRUE(ReadAll(driveRoot + "/sparse.img") == sparseBytes);
    auto movedTree = Snapshot(driveRoot);
    movedTree.erase("sparse.img");
    EXPECT_EQ(movedTree, linkedTree);
    struct stat first{};
    struct stat second{};
    ASSERT_EQ(stat((driveRoot + "/a/b/c/deep.txt").c_str(), &first), 0);
    ASSERT_EQ(stat((driveRoot + "/报告 Überblick/deep link").c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino) << "the hard link was split";
    struct stat sparse{};
    ASSERT_EQ(stat((driveRoot + "/sparse.img").c_str(), &sparse), 0);
    std::printf("sparse.img on NTFS: %lld bytes allocated of %lld\n", static_cast<long long>(sparse.st_blocks) * 512,
                static_cast<long long>(sparse.st_size));
    EXPECT_LT(sparse.st_blocks * 512, 256 << 10) << "the sparse file was filled";
    fs::remove(driveRoot + "/报告 Überblick/deep link");
    fs::remove(driveRoot + "/sparse.img");
    EXPECT_EQ(Snapshot(driveRoot), tree);
    EXPECT_EQ(Ownership(driveRoot), ownership);
    for (const auto& item : fs::recursive_directory_iterator(source)) {
        EXPECT_TRUE(item.is_directory()) << item.path() << " stayed in the source";
    }
    ASSERT_FALSE(moveProgress.calls.empty());
    for (size_t i = 1; i < moveProgress.calls.size(); ++i) {
        EXPECT_GE(moveProgress.calls[i].second, moveProgress.calls[i - 1].second) << moveProgress.calls[i].first;
    }

    // Unmounted as the program unmounts: dismount, letter off, device given back.
    ASSERT_TRUE(control_.LockAndDismount(letter_, 8));
    EXPECT_EQ(MountedFileSystemType(driveRoot), "");
    ASSERT_TRUE(control_.RemoveDriveLetter(letter_));
    letter_ = 0;
    ASSERT_TRUE(control_.UnmountVolume(device));
    ForgetVolume(device);
    MountedVolumeList volumes;
    ASSERT_TRUE(control_.GetVolumeList(&volumes));
    EXPECT_TRUE(volumes.empty());

    // The container, mounted again as the program mounts it, holds the tree, and every
    // entry is still the user's with its own mode.
    const uint16_t again = control_.GetFreeDeviceNumber(0);
    ASSERT_NE(again, 0);
    ASSERT_TRUE(control_.MountVolume(ContainerMountRequest(again, container, kPassword)));
    TrackVolume(again);
    ASSERT_FALSE(WaitForLoop(again).empty());
    ASSERT_TRUE(control_.AssignDriveLetter(again, 'T'));
    letter_ = 'T';
    ASSERT_TRUE(DriveRootPath(root(), 'T', true, &driveRoot));
    EXPECT_EQ(Snapshot(driveRoot), tree);
    EXPECT_EQ(Ownership(driveRoot), ownership);
}

}  // namespace
