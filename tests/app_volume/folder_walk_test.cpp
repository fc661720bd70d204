// How a walk opens folders: never through whatever took a folder's name since the walk
// examined it, and never out of the tree it started in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "app/volume/folder_walk.h"
#include "tests/app_volume/scratch_folders.h"

namespace {

namespace fs = std::filesystem;

// A tree with one real folder and, under other names, what could take its name.
class FolderWalkTree : public ::testing::Test {
protected:
    // The tree holds the real "folder" with "inner", a second folder "other folder", a symlink
    // "link" to "folder" and a regular file "file". top_ is opened on the root, and folder_ keeps
    // the lstat of "folder" as the identity later opens are compared with.
    void SetUp() override {
        root_ = scratch_.path();
        fs::create_directories(root_ + "/folder/inner");
        fs::create_directories(root_ + "/other folder");
        fs::create_symlink(root_ + "/folder", root_ + "/link");
        std::ofstream(root_ + "/file") << "a file";
        top_ = UniqueFd(open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(top_.valid());
        ASSERT_EQ(lstat((root_ + "/folder").c_str(), &folder_), 0);
    }

    ScratchFolder scratch_;
    std::string root_;
    UniqueFd top_;
    // Value-initialised, so it holds zeros if SetUp stops before the lstat.
    struct stat folder_{};  // "folder" as the walk examined it
};

TEST_F(FolderWalkTree, OpenSubfolderRefusesWhatTookTheFolderName) {
    struct Case {
        const char* name;
        int error;  // 0: opened
    };
    // Each name stands for something that could sit where the examined folder was. A link or a
    // file gives ENOTDIR, a different folder gives ESTALE because its identity differs from
    // folder_, and a missing name gives ENOENT.
    for (const Case& c : {Case{"folder", 0}, Case{"link", ENOTDIR}, Case{"other folder", ESTALE},
                          Case{"file", ENOTDIR}, Case{"gone", ENOENT}}) {
        SCOPED_TRACE(c.name);
        // errno is cleared so that a value left by an earlier case cannot satisfy the check.
        errno = 0;
        const UniqueFd opened = folder_walk::OpenSubfolder(top_.get(), c.name, folder_);
        EXPECT_EQ(opened.valid(), c.error == 0);
        if (c.error != 0) {
            EXPECT_EQ(errno, c.error);
        }
    }
}

// The openat2 opener and the name-by-name opener run over the same table and must agree on every
// case.
TEST_F(FolderWalkTree, OpenBeneathStaysInTheTreeAndFollowsNoLink) {
    // Another file system mounted inside the tree, where the test may mount.
    struct Mount {
        std::string point;
        // The detaching unmount runs even when an assertion ends the test early.
        ~Mount() {
            if (!point.empty()) umount2(point.c_str(), MNT_DETACH);
        }
    } mounted;
    const bool mounts = WhyNoPrivateMounts().empty();
    if (mounts) {
        fs::create_directories(root_ + "/mounted");
        // "mounted" is a mount point inside the tree. Crossing it must fail, just as "..", an
        // absolute path, a link or a file must.
        ASSERT_EQ(mount("none", (root_ + "/mounted").c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
        mounted.point = root_ + "/mounted";
    }

    struct Case {
        const char* relative;
        bool opens;
    };
    using Opener = UniqueFd (*)(int, const std::string&);
    for (const auto& [how, open] : {std::pair<const char*, Opener>{"openat2", folder_walk::OpenBeneath},
                                    std::pair<const char*, Opener>{"by names", folder_walk::OpenBeneathByNames}}) {
        for (const Case& c : {Case{"", true}, Case{"folder", true}, Case{"folder/inner", true}, Case{"link", false},
                              Case{"link/inner", false}, Case{"..", false}, Case{"folder/../..", false},
                              Case{"/", false}, Case{"file", false}, Case{"mounted", false}}) {
            // Without private mounts there is nothing mounted to cross, so that case is skipped.
            if (!mounts && std::string(c.relative) == "mounted") continue;
            SCOPED_TRACE(std::string(how) + ": " + c.relative);
            const UniqueFd opened = open(top_.get(), c.relative);
            EXPECT_EQ(opened.valid(), c.opens);
            struct stat info{};
            // For "folder" the descriptor must be that very directory, which is checked by inode
            // against the lstat from SetUp.
            if (opened.valid() && std::string(c.relative) == "folder") {
                ASSERT_EQ(fstat(opened.get(), &info), 0);
                EXPECT_EQ(info.st_ino, folder_.st_ino);
            }
        }
    }
}

}  // namespace
