// The checks of a folder picked for encryption that need mounts: a mount point, and a
// folder on a read-only file system. Root, in the test's private mount namespace.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <string>

#include "app/shell/folder_checks.h"
#include "tests/system/path_holder.h"
#include "tests/system/private_mount_namespace.h"

namespace {

std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// A bind mount made by the test, taken off again on every way out.
class BindMount {
public:
    BindMount(const QString& source, const QString& target, bool readOnly) : target_(Local(target)) {
        mounted_ = mount(Local(source).c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (mounted_ && readOnly &&
            mount(nullptr, target_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            ADD_FAILURE() << "cannot make " << target_ << " read-only";
        }
    }
    ~BindMount() {
        if (mounted_) {
            umount2(target_.c_str(), MNT_DETACH);
        }
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string target_;
    bool mounted_ = false;
};

class FolderChecksMountTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.isValid()); }
    QString Path(const QString& relative) const { return scratch_.path() + u'/' + relative; }
    void MakeFolder(const QString& relative) { ASSERT_TRUE(QDir().mkpath(Path(relative))); }

    // One mounted encrypted folder in the list, as the driver would list it.
    void ListAsMounted(const QString& folder) {
        MOUNTED_VOLUME row;
        std::memset(&row, 0, sizeof(row));
        const std::u16string text = folder.toStdU16String();
        std::copy(text.begin(), text.end(), row.Volume.AccessPath);
        mountedVolumes_.push_back(row);
    }

    QTemporaryDir scratch_;
    MountedVolumeList mountedVolumes_;
};

TEST_F(FolderChecksMountTest, MountPointsAndReadOnlyFolders) {
    if (geteuid() != 0 || !InPrivateMountNamespace()) {
        GTEST_SKIP() << "bind mounts need root in a private mount namespace";
    }
    MakeFolder(QStringLiteral("source"));
    MakeFolder(QStringLiteral("bound"));
    MakeFolder(QStringLiteral("locked/Docs"));
    BindMount bound(Path(QStringLiteral("source")), Path(QStringLiteral("bound")), false);
    BindMount locked(Path(QStringLiteral("locked")), Path(QStringLiteral("locked")), true);
    ASSERT_TRUE(bound.mounted() && locked.mounted());

    EXPECT_EQ(CheckFolderToEncrypt(Path(QStringLiteral("bound")), mountedVolumes_), kStringFolderMounted);
    // Listed as encrypted too: the mount point is named first.
    ListAsMounted(Path(QStringLiteral("bound")));
    EXPECT_EQ(CheckFolderToEncrypt(Path(QStringLiteral("bound")), mountedVolumes_), kStringFolderMounted);
    // A folder on a read-only file system cannot be renamed aside; beside it, one can.
    EXPECT_EQ(CheckFolderToEncrypt(Path(QStringLiteral("source")), mountedVolumes_), 0);
    EXPECT_EQ(CheckFolderToEncrypt(Path(QStringLiteral("locked/Docs")), mountedVolumes_), kStringFolderNotWritable);
}

// A mount anywhere below the folder refuses it as a mount point does, also when the
// folder is named through a link; a program working in the folder refuses it with 110,
// named in the details, and once it has gone the folder may be encrypted.
TEST_F(FolderChecksMountTest, MountsBelowAndProgramsInsideTheFolder) {
    if (geteuid() != 0 || !InPrivateMountNamespace()) {
        GTEST_SKIP() << "bind mounts need root in a private mount namespace";
    }
    MakeFolder(QStringLiteral("source"));
    MakeFolder(QStringLiteral("Outer/a/b/inner"));
    MakeFolder(QStringLiteral("Docs/sub"));
    ASSERT_TRUE(QFile::link(Path(QStringLiteral("Outer")), Path(QStringLiteral("link to outer"))));
    BindMount below(Path(QStringLiteral("source")), Path(QStringLiteral("Outer/a/b/inner")), false);
    ASSERT_TRUE(below.mounted());

    QString details;
    EXPECT_EQ(CheckFolderToEncrypt(Path(QStringLiteral("Outer")), mountedVolumes_, &details), kStringFolderMounted);
    EXPECT_EQ(CheckFolderToEncrypt(Path(QStringLiteral("link to outer")), mountedVolumes_), kStringFolderMounted);
    // The folder the mount is on belongs to the same tree; a neighbour does not.
    EXPECT_EQ(CheckFolderToEncrypt(Path(QStringLiteral("Outer/a")), mountedVolumes_), kStringFolderMounted);
    EXPECT_TRUE(details.isEmpty());

    const QString docs = QFileInfo(Path(QStringLiteral("Docs"))).canonicalFilePath();
    {
        PathHolder shell(PathUse::WorkingFolder, Local(docs + QStringLiteral("/sub")), "busy-shell");
        ASSERT_TRUE(shell.held());
        EXPECT_EQ(CheckFolderToEncrypt(Path(QStringLiteral("Docs")), mountedVolumes_, &details),
                  kStringFolderNotWritable);
        EXPECT_TRUE(details.endsWith(QStringLiteral("\n  busy-shell (%1)  %2/sub").arg(shell.pid()).arg(docs)))
            << details.toStdString();
        EXPECT_EQ(details.count(u'\n'), 1);  // the line that says why, and one program
    }
    EXPECT_EQ(CheckFolderToEncrypt(Path(QStringLiteral("Docs")), mountedVolumes_, &details), 0);
    EXPECT_TRUE(details.isEmpty());
}

}  // namespace
