// Bind mounts onto folders a user can change: the mount lands on the folder checked and
// only at the path meant, or nowhere; never where a symbolic link swapped in meanwhile
// leads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/folder_bind_mount.h"
#include "tests/app_volume/scratch_folders.h"

namespace fs = std::filesystem;

namespace {

class BindMountOntoFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = WhyNoPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
        disk_ = std::make_unique<ScratchTmpfs>(4u << 20);
        ASSERT_TRUE(disk_->mounted());
        source_ = disk_->path() + "/source";
        parent_ = disk_->path() + "/P";
        outside_ = disk_->path() + "/D";
        fs::create_directories(source_);
        fs::create_directories(parent_);
        fs::create_directories(outside_);
        std::ofstream(source_ + "/marker") << "volume";
    }
    // Whether the source's tree shows at path.
    static bool Shows(const std::string& path) { return fs::exists(path + "/marker"); }

    std::unique_ptr<ScratchTmpfs> disk_;
    std::string source_;
    std::string parent_;
    std::string outside_;
};

TEST_F(BindMountOntoFolderTest, MountsOnlyOnTheFolderAsChecked) {
    const std::string folder = parent_ + "/docs";
    fs::create_directory(folder);
    fs::create_directory(parent_ + "/full");
    std::ofstream(parent_ + "/full/file") << "x";
    fs::create_directory_symlink(outside_, parent_ + "/link");
    fs::create_directory_symlink(parent_, disk_->path() + "/P-link");
    struct Case {
        std::string folder;
        FolderMountRules rules;
        bool mounts;
        const char* why;
    };
    const std::vector<Case> cases = {
        {parent_ + "/full", {}, false, "not empty"},
        {parent_ + "/full", {false, false, false}, true, "not empty, allowed"},
        {parent_ + "/link", {}, false, "a symbolic link"},
        {disk_->path() + "/P-link/docs", {}, false, "a link on the way"},
        {"docs", {}, false, "relative"},
        {folder, {}, true, "an empty folder"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BindMountOntoFolder(source_, c.folder, c.rules), c.mounts) << c.why;
        if (c.mounts) {
            EXPECT_TRUE(Shows(c.folder)) << c.why;
            // A mount point already: not again, unless stacking is asked for.
            EXPECT_FALSE(BindMountOntoFolder(source_, c.folder, {false, false, false})) << c.why;
            EXPECT_EQ(umount2(c.folder.c_str(), UMOUNT_NOFOLLOW), 0) << c.why;
        }
        EXPECT_FALSE(Shows(outside_)) << c.why;
    }

    ASSERT_TRUE(BindMountOntoFolder(source_, folder, {true, true, false}));
    EXPECT_LT(::open((folder + "/new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), 0) << "read-only";
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(umount2(folder.c_str(), UMOUNT_NOFOLLOW), 0);
}

// The folder's owner swaps the folder with a link to a folder elsewhere, over and over,
// while mounts are made on it: every mount lands on the folder under its own name or is
// taken off again; the folder elsewhere never shows the volume.
TEST_F(BindMountOntoFolderTest, ASwapRaceNeverSteersTheMountOutside) {
    const std::string folder = parent_ + "/docs";
    const std::string evil = parent_ + "/evil";
    fs::create_directory(folder);
    fs::create_directory_symlink(outside_, evil);
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    // The checks after a mount hold the swapper still: an exchange in flight may complete
    // just after the mount (see below), and the names must not move while they are read.
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
    std::thread swapper([&] {
        while (!stop) {
            if (hold) {
                held = true;
                continue;
            }
            held = false;
            if (renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, evil.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        }
    });
    int mounted = 0;
    int refused = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        if (BindMountOntoFolder(source_, folder)) {
            ++mounted;
            hold = true;
            while (!held) std::this_thread::yield();
            // On the folder that was checked. A mounted folder cannot be renamed, but an
            // exchange within one folder that passed the kernel's mount point check just
            // before the mount was attached may still complete after it: the checked
            // folder then carries the other name, still inside the user's own folder.
            const std::string& now = fs::is_directory(fs::symlink_status(folder)) ? folder : evil;
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(now)));
            EXPECT_TRUE(Shows(now));
            EXPECT_EQ(umount2(now.c_str(), UMOUNT_NOFOLLOW), 0);
            hold = false;
        } else {
            ++refused;
        }
        if (Shows(outside_)) {
            ADD_FAILURE() << "the volume showed outside the folder after " << mounted + refused << " rounds";
            break;
        }
    }
    stop = true;
    swapper.join();
    EXPECT_FALSE(Shows(outside_));
    EXPECT_GT(swaps.load(), 0);
    std::printf("rounds: %d mounted, %d refused; %ld swaps\n", mounted, refused, swaps.load());
}

}  // namespace
