// The leftover copies a cut folder move leaves in the volume: removed only where the
// temporary folder still holds what they were copied from.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/workflows/folder/folder_recovery.h"

namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

QString Q(const std::string& path) { return QString::fromStdString(path); }

// A temporary folder, removed with everything in it (links not followed).
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "recovery-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(RemoveLeftoverCopies, RemovesOnlyCopiesWhoseSourceIsStillThere) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string source = scratch.path() + "/tmp";
    const std::string volume = scratch.path() + "/volume";
    fs::create_directories(source + "/sub");
    fs::create_directories(volume + "/sub");
    const std::string other = ".tessaline-move-" + std::to_string(getpid() + 1) + "-";
    const std::string ours = ".tessaline-move-" + std::to_string(getpid()) + "-0";

    Write(source + "/whole.txt", "every byte of it");
    Write(source + "/sub/big.bin", std::string(3 << 20, 'b') + "end");
    fs::create_symlink("../elsewhere", source + "/link");
    Write(source + "/different.txt", "the original");

    struct Case {
        std::string path;
        std::string bytes;     // empty: a symbolic link to linkText
        std::string linkText;
        bool removed;
    };
    const std::vector<Case> cases = {
        {volume + "/" + other + "1", "every byte of it", "", true},          // a whole copy
        {volume + "/sub/" + other + "2", std::string(1 << 20, 'b'), "", true},  // cut part-way
        {volume + "/" + other + "3", "", "../elsewhere", true},                // a link
        {volume + "/" + other + "4", "the copy differs", "", false},          // no such source
        {volume + "/" + other + "5", "", "../nowhere", false},
        {volume + "/sub/" + other + "6", "every byte of it", "", false},      // its source is in another folder
        {volume + "/" + ours, "every byte of it", "", false},                  // this process's own
        {volume + "/.tessaline-move-notes", "every byte of it", "", false},    // not a copy's name
    };
    for (const Case& c : cases) {
        if (c.bytes.empty()) {
            fs::create_symlink(c.linkText, c.path);
        } else {
            Write(c.path, c.bytes);
        }
    }

    EXPECT_EQ(RemoveLeftoverCopies(Q(source), Q(volume)), 3);  // the three of another process kept
    for (const Case& c : cases) {
        EXPECT_EQ(!fs::exists(fs::symlink_status(c.path)), c.removed) << c.path;
    }
    // The sources are never touched.
    EXPECT_TRUE(fs::exists(source + "/whole.txt"));
    EXPECT_TRUE(fs::exists(source + "/sub/big.bin"));
    EXPECT_TRUE(fs::is_symlink(source + "/link"));
}

TEST(RemoveLeftoverCopies, KeepsEverythingWithoutATemporaryFolder) {
    ScratchFolder scratch;
    const std::string volume = scratch.path() + "/volume";
    fs::create_directories(volume);
    const std::string copy = volume + "/.tessaline-move-" + std::to_string(getpid() + 1) + "-9";
    Write(copy, "x");
    EXPECT_EQ(RemoveLeftoverCopies(Q(scratch.path() + "/gone"), Q(volume)), 1);
    EXPECT_TRUE(fs::exists(copy));
}

}  // namespace
