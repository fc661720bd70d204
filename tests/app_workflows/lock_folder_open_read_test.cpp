// Mounting an encrypted folder, up to the driver: reading the container's record, the
// hint, the proposed access path and the checks of what the user accepts. No driver
// runs here: a CDriverControl without a handle refuses every device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/volume/driver_control.h"
#include "app/workflows/common/password_rules.h"
#include "app/workflows/folder/lock_folder_open.h"
#include "formats/header.h"
#include "formats/layout.h"
#include "tests/app_volume/scoped_environment.h"
#include "tests/app_workflows/recording_user.h"

namespace {

constexpr char kPassword[] = "right horse";
constexpr uint64_t kVolumeSize = 64 * kMiB;

// Derives the password key for a container header. A failed derivation is only recorded as a
// non-fatal expectation, and the zero-initialised key is still returned.
PASSWORD_KEY KeyOf(const char* password) {
    PASSWORD_KEY key{};
    EXPECT_EQ(MakePasswordKey(password, &key), PasswordKeyResult::Ok);
    return key;
}

// Converts a QString to the local file-name encoding. The POSIX symlink call and
// NamespaceRootOverride take std::string paths rather than QStrings.
std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

class LockFolderOpenTest : public ::testing::Test {
protected:
    // Every path the fixture builds lies under scratch_, so a temporary folder that failed to be
    // made must stop the case before any file is written.
    void SetUp() override { ASSERT_TRUE(scratch_.isValid()); }

    // Paths below the scratch folder, within the current case's own folder.
    QString Path(const QString& relative) const { return scratch_.path() + u'/' + caseFolder_ + relative; }

    // The first bytes of a container whose record names folder and hint.
    std::vector<uint8_t> Header(const QString& folder, uint8_t hintFlag, const QString& hint,
                                const HeaderKey& headerKey = DefaultHeaderKey()) {
        // The UTF-16 copies are held in locals so the c_str() pointers passed to
        // BuildContainerHeader stay valid for the whole call.
        const std::u16string folderText = folder.toStdU16String();
        const std::u16string hintText = hint.toStdU16String();
        // Every header is built with kPassword and kVolumeSize, with the chunk size derived from
        // that size. Tests can therefore reuse the same password for Accept and vary only folder,
        // hint flag, hint text and header key.
        return BuildContainerHeader(KeyOf(kPassword), kVolumeSize, ChooseChunkSize(kVolumeSize), folderText.c_str(),
                                    hintFlag, hintText.c_str(), headerKey);
    }
    // ASSERT failures inside a void helper end only this helper, not the calling test. The failure
    // is still reported, but the caller goes on.
    void WriteFile(const QString& path, const std::vector<uint8_t>& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        ASSERT_EQ(file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())),
                  static_cast<qint64>(bytes.size()));
    }
    // Writes only the header, so the file is exactly kContainerHeaderSize bytes. By default the
    // hint flag is 1 and the hint text is empty, which reads back as no hint.
    void MakeContainer(const QString& path, const QString& folder, uint8_t hintFlag = 1,
                       const QString& hint = QString()) {
        const std::vector<uint8_t> header = Header(folder, hintFlag, hint);
        ASSERT_EQ(header.size(), kContainerHeaderSize);
        WriteFile(path, header);
    }
    // mkpath creates every missing parent, so a nested relative such as "Store/Data" needs no
    // separate call for "Store".
    void MakeFolder(const QString& relative) { ASSERT_TRUE(QDir().mkpath(Path(relative))); }
    // A single byte is enough to make a folder non-empty for the proposal and Accept rules.
    void MakeFile(const QString& relative) { WriteFile(Path(relative), {'x'}); }

    QTemporaryDir scratch_;
    // Path inserts this prefix between the scratch folder and the relative path. ProposalRules
    // sets it to "case0/", "case1/" and so on, while every other test leaves it empty.
    QString caseFolder_;     // "" or "caseN/"
    // Because this control is never opened, every Accept in this file returns false, even with the
    // right password.
    CDriverControl driver_;  // never opened
    // TakeMessages is used as a drain. After it is called, the next check in the same loop expects
    // only the messages shown since.
    RecordingUser user_;
    // Passed by reference to CLockFolderOpen, so entries filled in before construction are what
    // Accept checks an access path against.
    MountedVolumeList mountedVolumes_;
};

TEST_F(LockFolderOpenTest, ReadsAValidRecordAndShowsNothing) {
    MakeContainer(Path(QStringLiteral("Data.kvx")), QStringLiteral("/d/Data"), 1, QStringLiteral("the usual"));
    CLockFolderOpen open(driver_, user_, mountedVolumes_, false, QString());
    EXPECT_EQ(open.ReadContainer(Path(QStringLiteral("Data.kvx"))), 0);
    EXPECT_TRUE(user_.messages.empty());
    EXPECT_EQ(open.ContainerPath(), Path(QStringLiteral("Data.kvx")));
    EXPECT_FALSE(open.IsReadOnly());
    EXPECT_EQ(open.RecordFolder(), QStringLiteral("/d/Data"));
    EXPECT_EQ(open.Hint(), QStringLiteral("the usual"));
}

struct ReadCase {
    const char* what;
    std::function<void(const QString& path)> make;
    int expected;
};

TEST_F(LockFolderOpenTest, RefusesWhatIsNoContainer) {
    const std::vector<uint8_t> valid = Header(QStringLiteral("/d/Data"), 1, QString());
    // An expected value of 0 means the read must succeed. Any other value must be both the return
    // value and the single message shown.
    const ReadCase cases[] = {
        {"missing file", [](const QString&) {}, kStringContainerUnreadable},
        {"one byte short of 1 MiB",
         [&](const QString& path) { WriteFile(path, std::vector<uint8_t>(valid.begin(), valid.end() - 1)); },
         kStringNotAContainer},
        {"1 MiB of zeros", [&](const QString& path) { WriteFile(path, std::vector<uint8_t>(kContainerHeaderSize)); },
         kStringNotAContainer},
        {"one bit changed in the record",
         [&](const QString& path) {
             std::vector<uint8_t> damaged = valid;
             // Flipping one bit 100 bytes into the record must be enough for the read to reject
             // the file, so the record's integrity is checked and not just its layout.
             damaged[kRecordOffset + 100] ^= 0x08;
             WriteFile(path, damaged);
         },
         kStringNotAContainer},
        {"a folder", [](const QString& path) { QDir().mkdir(path); }, kStringNotAContainer},
        {"longer than its header",
         [&](const QString& path) {
             std::vector<uint8_t> longer = valid;
             // Padding the file to 3 MiB with 0xA5 still reads as a container, so only the leading
             // header bytes are examined and extra length is no reason to refuse.
             longer.resize(3 * kMiB, 0xA5);
             WriteFile(path, longer);
         },
         0},
    };
    // Each case writes its own file, case0.kvx, case1.kvx and so on, so a folder made by the "a
    // folder" case cannot collide with a later file.
    int index = 0;
    for (const ReadCase& c : cases) {
        const QString path = Path(QStringLiteral("case%1.kvx").arg(index++));
        c.make(path);
        // A fresh reader per case keeps a record read by an earlier case from leaking into this
        // one's RecordFolder or Accept.
        CLockFolderOpen open(driver_, user_, mountedVolumes_, false, QString());
        EXPECT_EQ(open.ReadContainer(path), c.expected) << c.what;
        EXPECT_EQ(user_.TakeMessages(), c.expected == 0 ? std::vector<int>{} : std::vector<int>{c.expected})
            << c.what;
        // After a refused read nothing is kept. The record folder is empty, and Accept fails
        // quietly, without adding a second message.
        if (c.expected != 0) {
            EXPECT_TRUE(open.RecordFolder().isEmpty()) << c.what;
            EXPECT_FALSE(open.Accept(Path(QStringLiteral("Target")), QString::fromLatin1(kPassword))) << c.what;
            EXPECT_TRUE(user_.TakeMessages().empty()) << c.what;
        }
    }
}

TEST_F(LockFolderOpenTest, RecordsUnderAnotherHeaderKeyNeedThatKey) {
    // A record written under a non-default header key reads back only through a reader constructed
    // with that same key as its extra argument.
    const HeaderKey other = *HeaderKeyFromSetting("another key");
    WriteFile(Path(QStringLiteral("Other.kvx")), Header(QStringLiteral("/d/Other"), 1, QStringLiteral("h"), other));
    CLockFolderOpen withOther(driver_, user_, mountedVolumes_, false, QString(), other);
    ASSERT_EQ(withOther.ReadContainer(Path(QStringLiteral("Other.kvx"))), 0);
    EXPECT_EQ(withOther.RecordFolder(), QStringLiteral("/d/Other"));
    EXPECT_EQ(withOther.Hint(), QStringLiteral("h"));
}

// The hint comes back only when the flag is 1 and the text is non-empty. A 63-character hint must
// round-trip unchanged.
TEST_F(LockFolderOpenTest, HintIsShownOnlyWithItsFlagAndText) {
    struct HintCase {
        uint8_t flag;
        QString hint;
        QString shown;
    };
    const HintCase cases[] = {
        {1, QStringLiteral("blue door"), QStringLiteral("blue door")},
        {0, QStringLiteral("blue door"), QString()},
        {1, QString(), QString()},
        {1, QString(63, u'h'), QString(63, u'h')},
    };
    for (const HintCase& c : cases) {
        // Every case reuses hint.kvx, so the previous case's file is removed first.
        const QString path = Path(QStringLiteral("hint.kvx"));
        QFile::remove(path);
        MakeContainer(path, QStringLiteral("/d/Data"), c.flag, c.hint);
        CLockFolderOpen open(driver_, user_, mountedVolumes_, false, QString());
        ASSERT_EQ(open.ReadContainer(path), 0);
        EXPECT_EQ(open.Hint(), c.shown) << int(c.flag) << " " << c.hint.toStdString();
    }
}

struct ProposalCase {
    const char* what;
    QString container;                  // relative to the scratch folder
    QString recordFolder;               // relative to the scratch folder
    std::function<void()> prepare;      // what lies on disk besides the container
    QString expected;                   // relative to the scratch folder
};

TEST_F(LockFolderOpenTest, ProposalRules) {
    // A folder holding file.txt counts as taken for the proposal, while an empty or missing one
    // does not.
    auto folderWithFile = [&](const QString& folder) {
        MakeFolder(folder);
        MakeFile(folder + QStringLiteral("/file.txt"));
    };
    const ProposalCase cases[] = {
        {"record folder missing", "Store/Data.kvx", "Data", [] {}, "Data"},
        {"record folder empty", "Store/Data.kvx", "Data", [&] { MakeFolder("Data"); }, "Data"},
        {"record folder holds files, beside the container free", "Store/Data.kvx", "Data",
         [&] { folderWithFile("Data"); }, "Store/Data"},
        {"beside the container an empty folder", "Store/Data.kvx", "Data",
         [&] { folderWithFile("Data"); MakeFolder("Store/Data"); }, "Store/Data"},
        // Never the encryption's temporary name: a recovery of Store/Data would take
        // a volume mounted there for that folder's own files.
        {"beside the container taken", "Store/Data.kvx", "Data",
         [&] { folderWithFile("Data"); folderWithFile("Store/Data"); }, "Store/Data_1"},
        {"a numbered name taken too", "Store/Data.kvx", "Data",
         [&] { folderWithFile("Data"); folderWithFile("Store/Data"); MakeFolder("Store/Data_1"); },
         "Store/Data_2"},
        {"record folder cannot be created", "Store/Data.kvx", "Gone/Data", [] {}, "Store/Data"},
        {"record folder is a file", "Store/Data.kvx", "Plain", [&] { MakeFile("Plain"); }, "Store/Data"},
        {"container without extension", "Store/Blob", "Data", [&] { folderWithFile("Data"); }, "Store/Blob_1"},
        {"a dot only in a folder name", "St.ore/Blob", "Data", [&] { folderWithFile("Data"); },
         "St.ore/Blob_1"},
        // Inside a folder under a temporary name of the encryption: nothing is proposed.
        {"container inside a temporary folder", "Store_tmp/Data.kvx", "Data",
         [&] { folderWithFile("Data"); }, ""},
        {"container inside a later temporary folder", "Store_tmp__/Data.kvx", "Data",
         [&] { folderWithFile("Data"); }, ""},
        {"container named like a temporary folder", "Store/Data_tmp.kvx", "Data",
         [&] { folderWithFile("Data"); }, ""},
        {"record folder inside a temporary folder", "Store/Data.kvx", "Work_tmp/Data",
         [&] { MakeFolder("Work_tmp"); }, "Store/Data"},
        {"the record's folder itself may carry such a name", "Store/Data.kvx", "Build_tmp",
         [&] { MakeFolder("Build_tmp"); }, "Build_tmp"},
        {"a name merely ending in tmp is no temporary name", "Store/Datatmp.kvx", "Data",
         [&] { folderWithFile("Data"); }, "Store/Datatmp"},
    };
    int index = 0;
    for (const ProposalCase& c : cases) {
        // Each case gets its own caseN/ folder, so folders prepared for one case cannot influence
        // the proposal of the next.
        caseFolder_ = QStringLiteral("case%1/").arg(index++);  // each case on a clean folder
        // section(u'/', 0, -2) drops the last element, giving the container's parent. For example,
        // "Store/Data.kvx" gives "Store" and "St.ore/Blob" gives "St.ore".
        MakeFolder(c.container.section(u'/', 0, -2));
        c.prepare();
        // The record stores an absolute path under the case folder, the same form the proposal is
        // compared against.
        MakeContainer(Path(c.container), Path(c.recordFolder));
        CLockFolderOpen open(driver_, user_, mountedVolumes_, false, QString());
        ASSERT_EQ(open.ReadContainer(Path(c.container)), 0) << c.what;
        // An empty expectation means no proposal at all, an empty QString. Any other expectation
        // is made absolute with Path before comparing.
        EXPECT_EQ(open.ProposeAccessPath(), c.expected.isEmpty() ? QString() : Path(c.expected)) << c.what;
        // Proposing a path, even when it is refused, never shows the user a message.
        EXPECT_TRUE(user_.TakeMessages().empty()) << c.what;
    }
}

TEST_F(LockFolderOpenTest, ProposingAMissingFolderLeavesItMissing) {
    MakeContainer(Path(QStringLiteral("Data.kvx")), Path(QStringLiteral("Away")));
    CLockFolderOpen open(driver_, user_, mountedVolumes_, false, QString());
    ASSERT_EQ(open.ReadContainer(Path(QStringLiteral("Data.kvx"))), 0);
    EXPECT_EQ(open.ProposeAccessPath(), Path(QStringLiteral("Away")));
    // The proposal only names the folder. Creating it is left to Accept.
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("Away"))));
}

struct AcceptCase {
    const char* what;
    QString accessPath;  // relative to the scratch folder unless absolute
    QString password;
    int expected;
    bool folderAfter;  // whether the access path exists afterwards
};

TEST_F(LockFolderOpenTest, AcceptRefusesInOrderAndMountsNothing) {
    MakeContainer(Path(QStringLiteral("Data.kvx")), Path(QStringLiteral("Data")));
    MakeFile(QStringLiteral("file"));
    MakeFolder(QStringLiteral("full"));
    MakeFile(QStringLiteral("full/inside"));
    // A link to a nonexistent target. QFileInfo::exists follows links, so this path reports as
    // absent even though the link itself is present.
    ASSERT_EQ(symlink("/nonexistent/target", Local(Path(QStringLiteral("dangling"))).c_str()), 0);
    MakeFolder(QStringLiteral("root"));
    MakeFolder(QStringLiteral("Mounted"));
    MakeFolder(QStringLiteral("empty"));
    // Held for the whole test, so the "root" folder under scratch is what the "in the system's
    // folders" case checks against.
    NamespaceRootOverride rootOverride(Local(Path(QStringLiteral("root"))));
    // One mounted encrypted folder, as the driver would list it.
    mountedVolumes_.resize(1);
    // Zeroing the entry first leaves AccessPath terminated after std::copy, which writes only the
    // characters and no terminator.
    std::memset(mountedVolumes_.data(), 0, sizeof(MOUNTED_VOLUME));
    const std::u16string mounted = Path(QStringLiteral("Mounted")).toStdU16String();
    std::copy(mounted.begin(), mounted.end(), mountedVolumes_[0].Volume.AccessPath);

    const QString right = QString::fromLatin1(kPassword);
    const AcceptCase cases[] = {
        {"two characters", QStringLiteral("ab"), right, 108, false},
        {"three characters", QStringLiteral("/ab"), right, 108, false},
        {"a file", QStringLiteral("file"), right, kStringChooseEmptyFolder, true},
        {"a folder with contents", QStringLiteral("full"), right, kStringChooseEmptyFolder, true},
        {"a dangling link", QStringLiteral("dangling"), right, kStringChooseEmptyFolder, false},
        {"cannot be created", QStringLiteral("missing/deeper"), right, kStringFolderNotCreated, false},
        // A folder made for the access path goes again when the mount does not happen.
        {"in the system's folders", QStringLiteral("root/inside"), right, 106, false},
        {"on a mounted encrypted folder", QStringLiteral("Mounted/inside"), right, 107, false},
        {"empty password", QStringLiteral("empty"), QStringLiteral("    "), kStringPasswordEmpty, true},
        {"password too long", QStringLiteral("empty"), QString(32, u'r'), kStringPasswordTooLong, true},
        {"wrong password", QStringLiteral("empty"), QStringLiteral("right horse!"), kStringWrongPassword, true},
        {"right password, no driver", QStringLiteral("created"), QStringLiteral("  right horse  "), 123, false},
        {"an empty folder that was there stays", QStringLiteral("empty"), right, 123, true},
    };
    // One reader serves every case, so each refusal must leave it ready for the next attempt,
    // without reading the container again.
    CLockFolderOpen open(driver_, user_, mountedVolumes_, false, QString());
    ASSERT_EQ(open.ReadContainer(Path(QStringLiteral("Data.kvx"))), 0);
    for (const AcceptCase& c : cases) {
        // Paths that start with '/' or have at most three characters are passed unchanged. For
        // example, "ab" (2 characters) and "/ab" stay as they are, while "file" (4 characters)
        // becomes Path("file").
        const QString accessPath = c.accessPath.startsWith(u'/') || c.accessPath.size() <= 3
                                       ? c.accessPath
                                       : Path(c.accessPath);
        EXPECT_FALSE(open.Accept(accessPath, c.password)) << c.what;
        EXPECT_EQ(user_.TakeMessages(), std::vector<int>{c.expected}) << c.what;
        // The existence check is skipped for the short cases, because "ab" would resolve against
        // the current folder rather than the scratch folder.
        if (c.accessPath.size() > 3) {
            EXPECT_EQ(QFileInfo::exists(accessPath), c.folderAfter) << c.what;
        }
    }
}

}  // namespace
