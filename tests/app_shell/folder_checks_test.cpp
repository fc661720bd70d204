// The checks of a folder picked for encryption, each refusal and their order. The
// refusals that need mounts are in folder_checks_mount_test.cpp.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/folder_checks.h"

namespace {

// Reads the mount table one line at a time and compares its second field exactly with path; if the
// table cannot be opened the loop never runs and the answer is false.
bool IsMountPointInTable(const std::string& path) {
    std::ifstream mounts("/proc/self/mounts");
    std::string device;
    std::string mountPoint;
    std::string rest;
    // Taking the device and mount point as words, then the rest with getline, keeps each pass on
    // one table line, so a longer line cannot spill into the next pass.
    while (mounts >> device >> mountPoint && std::getline(mounts, rest)) {
        if (mountPoint == path) {
            return true;
        }
    }
    return false;
}

class FolderChecksTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.isValid()); }
    QString Path(const QString& relative) const { return scratch_.path() + u'/' + relative; }
    void MakeFolder(const QString& relative) { ASSERT_TRUE(QDir().mkpath(Path(relative))); }

    // One mounted encrypted folder in the list, as the driver would list it.
    void ListAsMounted(const QString& folder) {
        // The row is zeroed first, so every char16_t after the copied path is a terminator.
        MOUNTED_VOLUME row;
        std::memset(&row, 0, sizeof(row));
        const std::u16string text = folder.toStdU16String();
        std::copy(text.begin(), text.end(), row.Volume.AccessPath);
        mountedVolumes_.push_back(row);
    }

    QTemporaryDir scratch_;
    MountedVolumeList mountedVolumes_;
};

struct CheckCase {
    const char* what;
    QString path;
    int expected;
};

TEST_F(FolderChecksTest, RefusalsInOrder) {
    // The "/proc" and "/usr/share" cases need a mount point and a folder that is not one; these
    // two asserts stop the run when this machine differs.
    ASSERT_TRUE(IsMountPointInTable("/proc")) << "this machine has no /proc mount to test with";
    ASSERT_FALSE(IsMountPointInTable("/usr/share"));
    MakeFolder(QStringLiteral("Encrypted/below"));
    ListAsMounted(Path(QStringLiteral("Encrypted")));
    MakeFolder(QStringLiteral("Docs"));
    // The file inside Docs lets the end of the test show that the rename check kept the contents.
    QFile(Path(QStringLiteral("Docs/note.txt"))).open(QIODevice::WriteOnly);

    // "/proc" lies in the system's folders too, yet the mount point refusal is expected, so that
    // check comes first. "Encrypted2" is missing and gets the not-writable refusal, not the
    // encrypted one, so a mounted folder matches only on whole names.
    const CheckCase cases[] = {
        {"empty", QString(), kStringChooseFolder},
        {"the root", QStringLiteral("/"), kStringChooseFolder},
        {"a two-character path", QStringLiteral("/a"), kStringChooseFolder},
        {"a three-character path", QStringLiteral("/ab"), kStringChooseFolder},
        {"a mount point in the system's folders", QStringLiteral("/proc"), kStringFolderMounted},
        {"inside the system's folders", QStringLiteral("/usr/share"), kStringFolderInSystem},
        {"a mounted encrypted folder", Path(QStringLiteral("Encrypted")), kStringFolderEncrypted},
        {"below a mounted encrypted folder", Path(QStringLiteral("Encrypted/below")), kStringFolderEncrypted},
        {"a name sharing the encrypted folder's prefix, missing", Path(QStringLiteral("Encrypted2")),
         kStringFolderNotWritable},
        {"a folder that is not there", Path(QStringLiteral("missing")), kStringFolderNotWritable},
        {"a folder that may be encrypted", Path(QStringLiteral("Docs")), 0},
    };
    for (const CheckCase& c : cases) {
        EXPECT_EQ(CheckFolderToEncrypt(c.path, mountedVolumes_), c.expected) << c.what;
    }
    // The folders holding users' homes, and root's home, are never renamed aside.
    for (const QString& homes : {QStringLiteral("/home"), QStringLiteral("/root")}) {
        // Only folders that exist on this machine are checked.
        if (QFileInfo(homes).isDir()) {
            EXPECT_EQ(CheckFolderToEncrypt(homes, mountedVolumes_), kStringFolderInSystem) << homes.toStdString();
        }
    }
    // The rename test put the folder back, with its contents, and left no temporary name.
    EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("Docs/note.txt"))));
    // Only the two folders the test made remain, so the checks of "missing" and "Encrypted2"
    // created nothing either.
    EXPECT_EQ(QDir(scratch_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Docs"), QStringLiteral("Encrypted")}));
}

}  // namespace
