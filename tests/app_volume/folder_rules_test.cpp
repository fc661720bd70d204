// The pure rules of the folder utilities and the small folder checks.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <array>
#include <fstream>
#include <string>

#include "app/volume/folder_utilities.h"
#include "tests/app_volume/scratch_folders.h"

namespace {

// Each row gives a path, a base, whether containment counts in both directions, and the answer
// IsPathOutside must give.
struct OutsideCase {
    const char* path;
    const char* base;
    bool bothWays;
    bool outside;
};

// One-way and both-ways rows are paired. "/d" against base "/d/Docs" is outside one way but inside
// both ways, because the base lies under it. "/e/Docs" stays outside in either mode.
TEST(IsPathOutside, Table) {
    const OutsideCase cases[] = {
        {"/d/Docs2", "/d/Docs", false, true},   // a shared prefix is not containment
        {"/d/Docs2", "/d/Docs", true, true},
        {"/d/Docs/a", "/d/Docs", false, false},
        {"/d/Docs", "/d/Docs", false, false},   // the same path, either mode
        {"/d/Docs", "/d/Docs", true, false},
        {"/d/Docs/", "/d/Docs", false, false},  // a trailing separator changes nothing
        {"/d", "/d/Docs", true, false},         // parent of the base: inside only both ways
        {"/d", "/d/Docs", false, true},
        {"/d/docs/a", "/d/Docs", false, true},  // Linux names are case-sensitive
        {"/d/Docs", "/", false, false},         // everything lies below the root
        {"/e/Docs", "/d/Docs", true, true},
    };
    for (const OutsideCase& c : cases) {
        // The streamed message names the failing row, since a table loop would otherwise report
        // only this line.
        EXPECT_EQ(IsPathOutside(QString::fromUtf8(c.path), QString::fromUtf8(c.base), c.bothWays), c.outside)
            << c.path << " vs " << c.base << (c.bothWays ? " both ways" : " one way");
    }
}

// The expected strings show the rule. Up to and including 1073741824 bytes (1024 MB) the size
// prints in MB, and one byte more switches to GB. Each result has two decimals and is
// right-aligned to twelve characters, so 2.5 MiB gives "      2.50MB".
TEST(FormatSizeText, UnitBoundaryAndWidth) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "      0.00MB"},
        {1, "      0.00MB"},
        {5 * 1048576LL / 2, "      2.50MB"},
        {1073741824LL, "   1024.00MB"},  // exactly 1024 MB stays in MB
        {1073741825LL, "      1.00GB"},
        {10LL * 1073741824LL, "     10.00GB"},
        {123456LL * 1073741824LL, " 123456.00GB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(FormatSizeText(bytes).toStdString(), text) << bytes;
    }
}

// Each test gets its own ScratchFolder. Q builds a QString path inside it for the code under test,
// and P builds a std::string path for the POSIX setup calls.
class FolderChecks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }
    // An empty relative name yields the scratch folder itself, with no trailing separator.
    QString Q(const std::string& relative) const {
        return QString::fromStdString(scratch_.path() + (relative.empty() ? "" : "/" + relative));
    }
    std::string P(const std::string& relative) const { return scratch_.path() + "/" + relative; }
    void WriteFile(const std::string& relative, const std::string& content) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the next line runs.
        std::ofstream(P(relative), std::ios::binary) << content;
    }
    ScratchFolder scratch_;
};

// Once Docs_tmp is taken, each taken candidate adds one underscore: Docs_tmp (folder), Docs_tmp_
// (file) and Docs_tmp__ (dangling link) are all skipped, giving Docs_tmp___. Any kind of entry,
// even a link to nothing, counts as taken.
TEST_F(FolderChecks, MakeTempFolderNameNeverReturnsAnExistingPath) {
    ASSERT_EQ(mkdir(P("Docs").c_str(), 0755), 0);
    EXPECT_EQ(MakeTempFolderName(Q("Docs")), Q("Docs_tmp"));
    ASSERT_EQ(mkdir(P("Docs_tmp").c_str(), 0755), 0);
    WriteFile("Docs_tmp_", "x");
    ASSERT_EQ(symlink("/nonexistent", P("Docs_tmp__").c_str()), 0);  // dangling, still taken
    EXPECT_EQ(MakeTempFolderName(Q("Docs")), Q("Docs_tmp___"));
}

// The scratch folder starts empty. A missing folder is reported as not empty, and a single hidden
// dot file makes a folder non-empty.
TEST_F(FolderChecks, IsEmptyFolderSeesAnyEntryAndRefusesMissingFolders) {
    EXPECT_TRUE(IsEmptyFolder(Q("")));
    EXPECT_FALSE(IsEmptyFolder(Q("missing")));
    ASSERT_EQ(mkdir(P("sub").c_str(), 0755), 0);
    EXPECT_FALSE(IsEmptyFolder(Q("")));
    EXPECT_TRUE(IsEmptyFolder(Q("sub")));
    WriteFile("sub/.hidden", "");
    EXPECT_FALSE(IsEmptyFolder(Q("sub")));
}

// The expected 8 is the 5 bytes of "five" plus the 3 of "three". The links add nothing, neither
// their own size nor their targets', and a missing folder sizes as 0.
TEST_F(FolderChecks, GetFolderSizeCountsFileBytesOnlyAndIgnoresLinks) {
    ASSERT_EQ(mkdir(P("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(P("a/b").c_str(), 0755), 0);
    WriteFile("empty", "");
    WriteFile("a/b/empty", "");
    EXPECT_EQ(GetFolderSize(Q("")), 0u);  // only empty files and folders

    WriteFile("a/five", "12345");
    WriteFile("a/b/three", "abc");
    ASSERT_EQ(symlink(".", P("a/loop").c_str()), 0);          // would loop if followed
    ASSERT_EQ(symlink("/usr", P("a/outside").c_str()), 0);  // would leave the folder
    EXPECT_EQ(GetFolderSize(Q("")), 8u);
    EXPECT_EQ(GetFolderSize(Q("missing")), 0u);
}

// The tree holds a link to a second scratch folder and a link to its own parent. Deleting must
// empty the scratch folder yet keep that folder and the linked-to file, and it must return false
// for a missing path.
TEST_F(FolderChecks, DeleteFolderTreeRemovesLinksNotTheirTargets) {
    ScratchFolder outside;
    ASSERT_FALSE(outside.path().empty());
    std::ofstream(outside.path() + "/keep") << "precious";
    ASSERT_EQ(mkdir(P("a").c_str(), 0755), 0);
    WriteFile("a/file", "x");
    ASSERT_EQ(symlink(outside.path().c_str(), P("a/to_outside").c_str()), 0);
    ASSERT_EQ(symlink("..", P("a/loop").c_str()), 0);

    EXPECT_TRUE(DeleteFolderTree(Q("")));
    EXPECT_TRUE(IsEmptyFolder(Q("")));
    EXPECT_EQ(access(scratch_.path().c_str(), F_OK), 0);  // the folder itself stays
    EXPECT_EQ(access((outside.path() + "/keep").c_str(), F_OK), 0);
    EXPECT_FALSE(DeleteFolderTree(Q("missing")));
}

// After a successful check the folder is back under its own name with its content, and the name
// Docs_tmp is left unused.
TEST_F(FolderChecks, CanRenameFolderRenamesBack) {
    ASSERT_EQ(mkdir(P("Docs").c_str(), 0755), 0);
    WriteFile("Docs/file", "x");
    EXPECT_TRUE(CanRenameFolder(Q("Docs")));
    EXPECT_EQ(access(P("Docs/file").c_str(), F_OK), 0);
    EXPECT_NE(access(P("Docs_tmp").c_str(), F_OK), 0);
    EXPECT_FALSE(CanRenameFolder(Q("missing")));
}

// Directory permissions do not stop root. So the non-root branch uses a parent folder without
// write permission, while root needs a tmpfs remounted read-only.
TEST_F(FolderChecks, CanRenameFolderFailsInAFolderThatCannotBeWritten) {
    if (geteuid() != 0) {
        ASSERT_EQ(mkdir(P("locked").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(P("locked/Docs").c_str(), 0755), 0);
        ASSERT_EQ(chmod(P("locked").c_str(), 0555), 0);
        EXPECT_FALSE(CanRenameFolder(Q("locked/Docs")));
        // Write permission is restored so the scratch folder can be removed afterwards.
        chmod(P("locked").c_str(), 0755);
        return;
    }
    // Root may rename in any folder, but not on a read-only file system.
    if (const std::string why = WhyNoPrivateMounts(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ScratchTmpfs volume(1 << 20);
    ASSERT_TRUE(volume.mounted());
    ASSERT_EQ(mkdir((volume.path() + "/Docs").c_str(), 0755), 0);
    // Docs is created before the remount, so only the rename itself meets the read-only file
    // system.
    ASSERT_EQ(mount(nullptr, volume.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_FALSE(CanRenameFolder(QString::fromStdString(volume.path() + "/Docs")));
}

// Two 4096-byte buffers filled separately must differ, and the zero-run check catches a fill that
// stops early.
TEST(FillRandom, FillsEveryByteAndDiffersBetweenCalls) {
    std::array<unsigned char, 4096> first{};
    std::array<unsigned char, 4096> second{};
    FillRandom(first.data(), first.size());
    FillRandom(second.data(), second.size());
    EXPECT_NE(first, second);
    // A buffer left unfilled from some offset on would show a run of zeros.
    size_t longestZeroRun = 0;
    size_t run = 0;
    for (unsigned char byte : first) {
        run = byte == 0 ? run + 1 : 0;
        longestZeroRun = std::max(longestZeroRun, run);
    }
    // Sixteen zero bytes in a row from a random source have odds of 2^-128 at each position, so
    // this bound trips only on a partial fill.
    EXPECT_LT(longestZeroRun, 16u);
}

}  // namespace
