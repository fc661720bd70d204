// Shortcuts as symbolic links, and the shell without a desktop.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/system/shell_links.h"

namespace fs = std::filesystem;

namespace {

// Fixture giving each test its own temporary folder, which is removed after the test.
class ShellLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = "/tmp/shell_links_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work_ = pattern;
    }
    void TearDown() override { fs::remove_all(work_); }
    std::string work_;
};

// The shortcut is a symbolic link; resolving it gives the target with the trailing slash dropped.
TEST_F(ShellLinksTest, ShortcutResolvesToDriveRootWithoutTrailingSlash) {
    const std::string shortcut = work_ + "/Docs.lnk";
    ASSERT_TRUE(CreateShortcut(shortcut, "/run/tessaline/drives/T/"));
    std::string target;
    ASSERT_TRUE(ResolveShortcut(shortcut, &target));
    EXPECT_EQ(target, "/run/tessaline/drives/T");
}

// An existing regular file or an earlier shortcut at that path is replaced, while a non-empty
// folder is refused and keeps its contents.
TEST_F(ShellLinksTest, OldShortcutIsReplacedButAFolderIsNot) {
    const std::string shortcut = work_ + "/Docs.lnk";
    std::ofstream(shortcut) << "an old shortcut file";
    ASSERT_TRUE(CreateShortcut(shortcut, "/drives/U"));
    ASSERT_TRUE(CreateShortcut(shortcut, "/drives/V"));
    std::string target;
    ASSERT_TRUE(ResolveShortcut(shortcut, &target));
    EXPECT_EQ(target, "/drives/V");

    const std::string folder = work_ + "/Folder.lnk";
    fs::create_directory(folder);
    std::ofstream(folder + "/keep") << "x";
    EXPECT_FALSE(CreateShortcut(folder, "/drives/V"));
    EXPECT_TRUE(fs::exists(folder + "/keep"));
}

// A regular file and a missing path both fail, and target is left untouched.
TEST_F(ShellLinksTest, ResolvingSomethingElseFails) {
    std::string target = "unchanged";
    std::ofstream(work_ + "/plain.lnk") << "x";
    EXPECT_FALSE(ResolveShortcut(work_ + "/plain.lnk", &target));
    EXPECT_FALSE(ResolveShortcut(work_ + "/missing.lnk", &target));
    EXPECT_EQ(target, "unchanged");
}

// A desktop is detected from DISPLAY or WAYLAND_DISPLAY: without either, nothing opens and no
// windows are closed. With DISPLAY set, a name starting with "--" is still refused.
TEST_F(ShellLinksTest, NothingOpensWithoutADesktop) {
    const char* display = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    const std::string savedDisplay = display ? display : "", savedWayland = wayland ? wayland : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(HasDesktopSession());
    EXPECT_FALSE(OpenPathInShell(work_));
    EXPECT_EQ(CloseFileManagerWindows(work_), 0);
    setenv("DISPLAY", ":99", 1);
    EXPECT_TRUE(HasDesktopSession());
    EXPECT_FALSE(OpenPathInShell("--help")) << "a relative path could pass for an option";
    // The saved values are put back; WAYLAND_DISPLAY is restored only if it was set, and otherwise
    // stays unset from above.
    if (display) setenv("DISPLAY", savedDisplay.c_str(), 1); else unsetenv("DISPLAY");
    if (wayland) setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
}

}  // namespace
