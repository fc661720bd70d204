// The profile rules: how values are found and read, and that writing one key changes
// nothing else in the file.
#include "app/settings/profile_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>


namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a missing file gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `std::ofstream` truncates by default, so the file holds exactly these bytes.
void WriteAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(ProfileInt, ReadsLikeTheProfileFunctions) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"42", 42},           {"  7", 7},   {"-5", -5},         {"+3", 3},
        {"12abc", 12},        {"yes", 0},   {"-", 0},           {"", 0},
        {"0x10", 0},          {"1 2", 1},   {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
    };
    // By these cases, `ProfileInt` skips leading blanks, takes one sign and the leading digits,
    // and stops at the first other character. "0x10" reads as 0, and values beyond `int` are
    // clamped, so "99999999999" becomes `INT_MAX`.
    for (const auto& c : cases) {
        EXPECT_EQ(ProfileInt(QString::fromUtf8(c.text)), c.expected) << c.text;
    }
}

TEST(ProfileText, FindsValuesByTheProfileRules) {
    const struct {
        const char* file;
        int expected;  // IntValue("Option", "ShowWelcome", 1)
    } cases[] = {
        {"[Option]\nShowWelcome=0\n", 0},
        {"[Option]\nShowWelcome=off\n", 0},                   // non-numeric
        {"[Option]\nShowWelcome=-2\n", -2},
        {"[Option]\nShowWelcome=\n", 1},                      // empty: the default
        {"[oPTION]\nshowWELCOME=0\n", 0},                     // names match in any case
        {"  [ Option ]  \n  ShowWelcome  =   0  \n", 0},      // blanks around names and values
        {"[Option]\nShowWelcome=\"0\"\n", 0},                 // quotes are dropped
        {"[Option]\r\nShowWelcome=0\r\n", 0},                 // CRLF lines
        {"\xEF\xBB\xBF[Option]\nShowWelcome=0", 0},           // byte-order mark, no final line end
        {"", 1},                                              // nothing at all
        {"[Option]\n; ShowWelcome=0\n", 1},                   // a comment
        {"ShowWelcome=0\n[Option]\n", 1},                     // above every section
        {"[Other]\nShowWelcome=0\n[Option]\n", 1},            // another section
        {"[Option]\nShowWelcome=0\nShowWelcome=5\n", 0},      // the first key counts
        {"[Option]\nOpenPath=1\n[Option]\nShowWelcome=0\n", 1},  // only the first section counts
        {"[Option]\nShowWelcome 0\n", 1},                     // no '=': not a key
    };
    // Each file is read with `IntValue` and a default of 1, so 1 means the key was not found or
    // was empty.
    for (const auto& c : cases) {
        const ProfileText text(QByteArray(c.file));
        EXPECT_EQ(text.IntValue(u"Option", u"ShowWelcome", 1), c.expected) << c.file;
    }
}

TEST(ProfileText, ValuesAreTextInUtf8WithoutQuotes) {
    // Single quotes are stripped like double ones, while an unmatched quote stays; values decode
    // as UTF-8; a missing key is `std::nullopt`, not an empty string.
    const ProfileText text(QByteArray("[Option]\nA= 'quoted value' \nB=\"half\nC=中文\n"));
    EXPECT_EQ(text.Value(u"option", u"a"), QStringLiteral("quoted value"));
    EXPECT_EQ(text.Value(u"Option", u"B"), QStringLiteral("\"half"));
    EXPECT_EQ(text.Value(u"Option", u"C"), QStringLiteral("中文"));
    EXPECT_EQ(text.Value(u"Option", u"D"), std::nullopt);
}

TEST(ProfileText, WritingOneKeyKeepsTheRestOfTheFile) {
    const struct {
        const char* name;
        const char* before;
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        {"rewrites the line in place",
         "; my settings\n[Other]\nShowWelcome=7\n\n[Option]\nShowWelcome = 1   \nOpenPath=1\n; end\n", "ShowWelcome", "0",
         "; my settings\n[Other]\nShowWelcome=7\n\n[Option]\nShowWelcome = 0\nOpenPath=1\n; end\n"},
        {"keeps the file's spelling of the name", "[option]\nshowwelcome=1\n", "ShowWelcome", "0",
         "[option]\nshowwelcome=0\n"},
        {"adds the key after the section's last key",
         "[Option]\nShowWelcome=1\n; about Other\n\n[Other]\nA=1\n", "OpenPath", "0",
         "[Option]\nShowWelcome=1\nOpenPath=0\n; about Other\n\n[Other]\nA=1\n"},
        {"adds the key to a last section without a final line end", "[Option]\nShowWelcome=1", "OpenPath", "0",
         "[Option]\nShowWelcome=1\nOpenPath=0\n"},
        {"adds the section at the end", "[Other]\nA=1\n", "OpenPath", "0", "[Other]\nA=1\n\n[Option]\nOpenPath=0\n"},
        {"starts an empty file", "", "OpenPath", "0", "[Option]\nOpenPath=0\n"},
        {"follows the file's CRLF line ends", "[Other]\r\nA=1", "OpenPath", "0",
         "[Other]\r\nA=1\r\n\r\n[Option]\r\nOpenPath=0\r\n"},
        {"keeps the value on its line", "[Option]\nA=1\n", "A", "two\nlines", "[Option]\nA=two lines\n"},
    };
    // `SetValue` edits only the one key's line: blanks after the old value are dropped, a new key
    // follows the section's last key (before any comment), a missing section is added after a
    // blank line, line ends follow the file's, and a line break inside the value becomes a space.
    for (const auto& c : cases) {
        ProfileText text{QByteArray(c.before)};
        text.SetValue(u"Option", QString::fromUtf8(c.key), QString::fromUtf8(c.value));
        EXPECT_EQ(text.ToBytes().toStdString(), c.after) << c.name;
    }
}

class ProfileFileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.isValid()); }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    QTemporaryDir scratch_;
    const std::string folder_ = scratch_.path().toStdString();
};

TEST_F(ProfileFileTest, MissingFileReadsEmptyAndUnreadableOneIsReported) {
    ProfileText text(QByteArray("[Option]\nA=1\n"));
    // A missing file counts as read and clears the text, dropping what it held before.
    EXPECT_TRUE(ReadProfileFile(QString::fromStdString(Path("missing.ini")), &text));
    EXPECT_TRUE(text.ToBytes().isEmpty());

    fs::create_directory(Path("folder.ini"));
    EXPECT_FALSE(ReadProfileFile(QString::fromStdString(Path("folder.ini")), &text));
    ASSERT_EQ(::mkfifo(Path("fifo.ini").c_str(), 0600), 0);
    // A directory or a FIFO is reported as unreadable; the FIFO case must also return without
    // waiting for a writer.
    EXPECT_FALSE(ReadProfileFile(QString::fromStdString(Path("fifo.ini")), &text));  // and does not block
}

TEST_F(ProfileFileTest, ReplacingKeepsModeAndOwnerAndLeavesNoTemporaryFile) {
    const std::string path = Path("Tessaline.ini");
    WriteAll(path, "[Option]\nShowWelcome=1\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    // Changing the owner needs root, so the owner checks run only then; the mode is checked either
    // way.
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 1234, 2345), 0);
    }

    ProfileText text;
    ASSERT_TRUE(ReadProfileFile(QString::fromStdString(path), &text));
    text.SetValue(u"Option", u"ShowWelcome", u"0");
    ASSERT_TRUE(WriteProfileFile(text, QString::fromStdString(path)));

    EXPECT_EQ(ReadAll(path), "[Option]\nShowWelcome=0\n");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(status.st_uid, 1234u);
        EXPECT_EQ(status.st_gid, 2345u);
    }
    // A count of one entry shows the replacement left no temporary file beside the profile.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(ProfileFileTest, NewFileTakesItsFoldersOwnerAndAMissingFolderIsMade) {
    // A user's build tree, written by the program running as root.
    const std::string folder = Path("build");
    fs::create_directory(folder);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(folder.c_str(), 1234, 2345), 0);
    }
    ProfileText text;
    text.SetValue(u"Option", u"OpenPath", u"1");

    // The second path's folders do not exist yet, so writing there must create them; each new file
    // gets mode 0644.
    for (const std::string& path : {folder + "/Tessaline.ini", Path("etc/tessaline/Tessaline.ini")}) {
        ASSERT_TRUE(WriteProfileFile(text, QString::fromStdString(path))) << path;
        EXPECT_EQ(ReadAll(path), "[Option]\nOpenPath=1\n");
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u);
    }
    struct stat status {};
    ASSERT_EQ(::stat((folder + "/Tessaline.ini").c_str(), &status), 0);
    // Run as root, the new file takes the owner and group of its folder; otherwise it gets the
    // process's effective ids.
    EXPECT_EQ(status.st_uid, root ? 1234u : ::geteuid());
    EXPECT_EQ(status.st_gid, root ? 2345u : ::getegid());
}

TEST_F(ProfileFileTest, SymbolicLinkStaysAndItsTargetIsReplaced) {
    fs::create_directory(Path("real"));
    const std::string target = Path("real/Tessaline.ini");
    WriteAll(target, "; kept\n");
    fs::create_symlink(target, Path("Tessaline.ini"));

    ProfileText text;
    ASSERT_TRUE(ReadProfileFile(QString::fromStdString(Path("Tessaline.ini")), &text));
    text.SetValue(u"Option", u"OpenPath", u"0");
    // Writing through the link replaces the target's contents and keeps the link itself; the new
    // section follows the kept comment after a blank line.
    ASSERT_TRUE(WriteProfileFile(text, QString::fromStdString(Path("Tessaline.ini"))));

    EXPECT_TRUE(fs::is_symlink(Path("Tessaline.ini")));
    EXPECT_EQ(ReadAll(target), "; kept\n\n[Option]\nOpenPath=0\n");
}

}  // namespace
