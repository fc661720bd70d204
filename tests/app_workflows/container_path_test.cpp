// Where a folder's container goes: the proposed name and the checks of a typed path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "app/workflows/folder/container_path.h"

namespace {

// Each test gets its own QTemporaryDir, and Path joins its path and a relative name with a slash.
class ContainerPathTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.isValid()); }

    QString Path(const QString& relative) const { return scratch_.path() + u'/' + relative; }
    void MakeFile(const QString& relative) {
        QFile file(Path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    void MakeFolder(const QString& relative) { ASSERT_TRUE(QDir().mkpath(Path(relative))); }
    void MakeDanglingLink(const QString& relative) {
        // The target does not exist, so the link leads nowhere; the cases below expect its name to
        // count as taken all the same.
        ASSERT_EQ(symlink("/nonexistent/target", QFile::encodeName(Path(relative)).constData()), 0);
    }

    QTemporaryDir scratch_;
};

// A trailing slash gives the same name as none. Each taken name, whatever its kind, moves the
// counter up by one: Data.kvx, then Data1.kvx, Data2.kvx and finally Data3.kvx.
TEST_F(ContainerPathTest, DefaultNameIsBesideTheFolderAndCountsUpWhileTaken) {
    MakeFolder(QStringLiteral("Data"));
    EXPECT_EQ(DefaultContainerPath(Path(QStringLiteral("Data"))), Path(QStringLiteral("Data.kvx")));
    EXPECT_EQ(DefaultContainerPath(Path(QStringLiteral("Data/"))), Path(QStringLiteral("Data.kvx")));

    MakeFile(QStringLiteral("Data.kvx"));
    EXPECT_EQ(DefaultContainerPath(Path(QStringLiteral("Data"))), Path(QStringLiteral("Data1.kvx")));
    MakeFolder(QStringLiteral("Data1.kvx"));        // a folder takes the name too
    MakeDanglingLink(QStringLiteral("Data2.kvx"));  // and so does a link to nothing
    EXPECT_EQ(DefaultContainerPath(Path(QStringLiteral("Data"))), Path(QStringLiteral("Data3.kvx")));
}

// A folder given by a symbolic link elsewhere: its container goes beside the real folder.
TEST_F(ContainerPathTest, DefaultNameOfAFolderGivenByALinkIsBesideTheRealFolder) {
    MakeFolder(QStringLiteral("real/Data"));
    MakeFolder(QStringLiteral("links"));
    ASSERT_EQ(symlink("../real/Data", QFile::encodeName(Path(QStringLiteral("links/Data"))).constData()), 0);
    // canonicalFilePath resolves every link above the scratch folder too, so the expected value
    // names the real folder wherever the temporary folder lies.
    const QString real = QFileInfo(Path(QStringLiteral("real"))).canonicalFilePath();
    EXPECT_EQ(DefaultContainerPath(Path(QStringLiteral("links/Data"))), real + QStringLiteral("/Data.kvx"));
    EXPECT_EQ(DefaultContainerPath(Path(QStringLiteral("links/Data/"))), real + QStringLiteral("/Data.kvx"));
}

// One row of ChecksInOrder: a label printed on failure, the text typed, and the string id the
// check should return, or 0 when the path is accepted.
struct PathCase {
    const char* what;
    QString text;
    int expected;
};

TEST_F(ContainerPathTest, ChecksInOrder) {
    MakeFile(QStringLiteral("taken.kvx"));
    MakeFolder(QStringLiteral("folder.kvx"));
    MakeDanglingLink(QStringLiteral("dangling.kvx"));
    // A path of 260 characters and more whose folder exists, and an existing one.
    const QString longFolder = QString(200, u'd');
    MakeFolder(longFolder);
    // room is how many characters fit after longFolder and its slash within
    // kTypedContainerPathBuffer. If the buffer held 260 and Path(longFolder) had 230 characters,
    // room would be 29, at259 would have 230 + 1 + 28 = 259 characters and at260 would have 260.
    const int room = kTypedContainerPathBuffer - static_cast<int>(Path(longFolder).size()) - 1;
    ASSERT_GT(room, 5);
    const QString at259 = Path(longFolder) + u'/' + QString(room - 1, u'n');
    const QString at260 = Path(longFolder) + u'/' + QString(room, u'n');
    // This name is one character longer than at260 and it exists, so its row shows that the
    // existence check comes before the length check.
    MakeFile(longFolder + u'/' + QString(room + 1, u'e'));
    const QString existingLong = Path(longFolder) + u'/' + QString(room + 1, u'e');

    // The rows show which check wins when several apply: an empty or three-character path is too
    // short, and an existing path is refused as existing even when it is too long. A bare name
    // with no folder in it is refused as having no folder, and a name inside an existing folder is
    // accepted.
    const PathCase cases[] = {
        {"empty", QString(), kStringContainerPathShort},
        {"three characters", QStringLiteral("/ab"), kStringContainerPathShort},
        {"existing file", Path(QStringLiteral("taken.kvx")), kStringContainerExists},
        {"existing folder", Path(QStringLiteral("folder.kvx")), kStringContainerExists},
        {"dangling link", Path(QStringLiteral("dangling.kvx")), kStringContainerExists},
        {"existing and long", existingLong, kStringContainerExists},
        {"260 characters", at260, kStringContainerPathLong},
        {"259 characters", at259, 0},
        {"no folder at all", QStringLiteral("Data.kvx"), kStringContainerNoParent},
        {"missing folder", Path(QStringLiteral("missing/Data.kvx")), kStringContainerNoParent},
        {"fresh name", Path(QStringLiteral("new.kvx")), 0},
        {"beside a folder", Path(QStringLiteral("folder.kvx/inner.kvx")), 0},
    };
    for (const PathCase& c : cases) {
        // out starts as a known text, so the next check can tell that a refusal leaves it alone
        // and that an acceptance writes the path, which equals the typed text for these absolute
        // paths.
        QString out = QStringLiteral("untouched");
        EXPECT_EQ(ValidateContainerPath(c.text, &out), c.expected) << c.what;
        EXPECT_EQ(out, c.expected == 0 ? c.text : QStringLiteral("untouched")) << c.what;
    }
}

TEST_F(ContainerPathTest, AFileInTheRootFolderHasAFolder) {
    // The process id makes the name unique; the test only checks the name and creates nothing in
    // the root folder.
    const QString name = QStringLiteral("/tessaline-container-path-test-%1.kvx").arg(getpid());
    ASSERT_FALSE(QFile::exists(name));
    QString out;
    EXPECT_EQ(ValidateContainerPath(name, &out), 0);
    EXPECT_EQ(out, name);
}

TEST_F(ContainerPathTest, ARelativePathComesBackAbsolute) {
    MakeFolder(QStringLiteral("sub"));
    const QString previous = QDir::currentPath();
    // The working folder is shared by the whole process, so it is restored straight after the
    // call, before the expectations, and later tests do not run inside the scratch folder.
    ASSERT_TRUE(QDir::setCurrent(scratch_.path()));
    QString out;
    const int result = ValidateContainerPath(QStringLiteral("sub/../sub/Data.kvx"), &out);
    QDir::setCurrent(previous);
    EXPECT_EQ(result, 0);
    // The ".." is resolved and the relative text is made absolute against the scratch folder.
    EXPECT_EQ(out, Path(QStringLiteral("sub/Data.kvx")));
}

}  // namespace
