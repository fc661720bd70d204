// Encrypting a folder in place against a running driver host: the whole road from a
// plain folder to a mounted volume on the folder's own path, the progress shown on the
// way, and the undo path of every failure the user can meet.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/unmounting.h"
#include "app/volume/driver_control.h"
#include "app/workflows/common/format_with_retries.h"
#include "app/workflows/folder/folder_recovery.h"
#include "app/workflows/folder/lock_folder_create.h"
#include "app/workflows/folder/lock_folder_open.h"
#include "formats/header.h"
#include "formats/layout.h"
#include "formats/text_field.h"
#include "formats/volume_info_record.h"
#include "res/string_table.h"
#include "tests/app_volume/scoped_environment.h"
#include "tests/app_volume/scratch_folders.h"
#include "tests/app_workflows/folder_tree.h"
#include "tests/app_workflows/recording_user.h"
#include "tests/system/nimbrel_host_fixture.h"
#include "tests/system/path_holder.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "folder password";
constexpr char kHint[] = "the usual one";

PASSWORD_KEY KeyOf(const char* password) {
    PASSWORD_KEY key{};
    EXPECT_EQ(MakePasswordKey(password, &key), PasswordKeyResult::Ok);
    return key;
}

bool IsMountPoint(const std::string& path) {
    struct stat self{};
    struct stat parent{};
    return stat(path.c_str(), &self) == 0 && stat((path + "/..").c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

// A POSIX ACL as the kernel keeps it in system.posix_acl_access or _default: the
// owner rw, one named user with permissions perm, the group r, the mask r, others
// nothing.
std::string PosixAcl(uint32_t namedUser, uint16_t perm) {
    struct Entry {
        uint16_t tag;
        uint16_t perm;
        uint32_t id;
    };
    constexpr uint32_t kNoId = 0xFFFFFFFF;
    const uint32_t version = 2;
    const Entry entries[] = {{0x01, 6, kNoId}, {0x02, perm, namedUser}, {0x04, 4, kNoId}, {0x10, 4, kNoId},
                             {0x20, 0, kNoId}};
    std::string bytes(reinterpret_cast<const char*>(&version), sizeof(version));
    bytes.append(reinterpret_cast<const char*>(entries), sizeof(entries));
    return bytes;
}

// A folder with nested folders, empty files, non-ASCII names and one large file. Every
// file starts with a marker that must never appear in the container.
void FillSampleFolder(const std::string& folder, size_t largeBytes) {
    fs::create_directories(folder + "/文档/深层/更深");
    fs::create_directories(folder + "/empty folder");
    std::ofstream(folder + "/文档/说明.txt") << "PLAINTEXT-MARKER-one 中文内容\n";
    std::ofstream(folder + "/文档/深层/更深/notes.md") << "PLAINTEXT-MARKER-two\n";
    std::ofstream(folder + "/empty file");
    std::ofstream(folder + "/文档/空文件");
    fs::create_symlink("文档/说明.txt", folder + "/link to notes");
    WritePatternFile(folder + "/large.bin", largeBytes, 7);
    std::ofstream(folder + "/large.bin", std::ios::app) << "PLAINTEXT-MARKER-three";
}

class LockFolderCreateTest : public NimbrelHostFixture {
protected:
    void SetUp() override {
        NimbrelHostFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        rootOverride_ = std::make_unique<NamespaceRootOverride>(root());
        driver_.Open();
        ASSERT_TRUE(driver_.IsOpen());
    }
    void TearDown() override {
        if (driver_.IsOpen()) UnmountEverything();
        driver_.Close();
        scratch_.reset();
        rootOverride_.reset();
        NimbrelHostFixture::TearDown();
    }

    // A tmpfs of sizeBytes holding the folder "Data" (and, beside it, its container).
    void MakeScratch(unsigned long long sizeBytes) {
        scratch_ = std::make_unique<ScratchTmpfs>(sizeBytes);
        ASSERT_TRUE(scratch_->mounted());
        folder_ = scratch_->path() + "/Data";
        container_ = scratch_->path() + "/Data.kvx";
        fs::create_directory(folder_);
    }

    int Encrypt(RecordingUser& user) {
        CLockFolderCreate procedure(driver_, user, false, QStringLiteral("/usr/bin/tessaline"));
        procedure.SetParameters(QString::fromStdString(folder_), QString::fromStdString(container_),
                                KeyOf(kPassword), 1, QString::fromUtf8(kHint));
        return procedure.EncryptFolder();
    }

    // After a failure: the folder under its own name exactly as before, nothing else.
    void ExpectUndone(const FolderTree& before) {
        EXPECT_EQ(SnapshotTree(folder_), before);
        EXPECT_FALSE(IsMountPoint(folder_));
        EXPECT_FALSE(fs::exists(container_));
        EXPECT_FALSE(fs::exists(folder_ + "_tmp"));
        MountedVolumeList list;
        ASSERT_TRUE(driver_.GetVolumeList(&list));
        EXPECT_TRUE(list.empty());
        EXPECT_TRUE(!fs::exists(root() + "/drives") || fs::is_empty(root() + "/drives"));
    }

    // Unmounts the encrypted folder (the folder goes, the container stays) and mounts it
    // again with its password, on the folder it was made from.
    void UnmountAndMountAgain() {
        MountedVolumeList list;
        ASSERT_TRUE(driver_.GetVolumeList(&list));
        ASSERT_EQ(list.size(), 1u);
        RecordingUser unmountUser;
        ASSERT_TRUE(UnmountEntry(ArrangeVolumeRows(list), 0, driver_, unmountUser));
        EXPECT_FALSE(fs::exists(folder_));
        EXPECT_TRUE(fs::exists(container_));
        ASSERT_TRUE(driver_.GetVolumeList(&list));
        EXPECT_TRUE(list.empty());

        RecordingUser mountUser;
        CLockFolderOpen open(driver_, mountUser, list, false, QStringLiteral("/usr/bin/tessaline"));
        ASSERT_EQ(open.ReadContainer(QString::fromStdString(container_)), 0);
        EXPECT_EQ(open.Hint(), QString::fromUtf8(kHint));
        const QString proposed = open.ProposeAccessPath();
        EXPECT_EQ(proposed, QString::fromStdString(folder_));
        ASSERT_TRUE(open.Accept(proposed, QStringLiteral("  ") + QString::fromUtf8(kPassword)));
        EXPECT_TRUE(mountUser.messages.empty());
        EXPECT_TRUE(IsMountPoint(folder_));
    }

    void UnmountEverything() {
        MountedVolumeList list;
        if (!driver_.GetVolumeList(&list)) return;
        RecordingUser quiet;
        UnmountAll(ArrangeVolumeRows(list), driver_, quiet);
    }

    CDriverControl driver_;
    std::unique_ptr<NamespaceRootOverride> rootOverride_;
    std::unique_ptr<ScratchTmpfs> scratch_;
    std::string folder_;
    std::string container_;
};

TEST_F(LockFolderCreateTest, EncryptsInPlaceUnmountsAndMountsAgain) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(600ull << 20));
    FillSampleFolder(folder_, 50u << 20);
    const FolderTree before = SnapshotTree(folder_);

    RecordingUser user;
    ASSERT_EQ(Encrypt(user), IDOK) << (user.messages.empty() ? 0 : user.messages.front());
    EXPECT_TRUE(user.messages.empty());
    EXPECT_TRUE(user.texts.empty());

    // The folder is now the volume, with the same contents; the temporary folder is gone.
    EXPECT_TRUE(IsMountPoint(folder_));
    EXPECT_EQ(SnapshotTree(folder_), before);
    EXPECT_FALSE(fs::exists(folder_ + "_tmp"));

    // Progress: the fixed points in order, formatting within 24-68, moving within 68-98
    // (the formatter's own 100% shows 68 before the fixed 64 and 68 that follow it).
    std::vector<int> fixed;
    for (size_t i = 0; i < user.statuses.size(); ++i) {
        const QString& status = user.statuses[i];
        const int percent = user.percents[i];
        if (status.startsWith(QStringLiteral("复制文件... "))) {
            EXPECT_GE(percent, 68);
            EXPECT_LE(percent, 98);
        } else if (status == QStringLiteral("正在格式加密文件...")) {
            EXPECT_GE(percent, 24);
            EXPECT_LE(percent, 68);
        } else {
            fixed.push_back(percent);
        }
    }
    EXPECT_EQ(fixed, (std::vector<int>{1, 5, 8, 12, 16, 24, 64, 68, 98, 100, 100, 100, 100}));
    EXPECT_EQ(user.statuses.front(), QStringLiteral("获取文件夹所在分区大小..."));
    EXPECT_EQ(user.statuses.back(), QStringLiteral("动态加密文件夹成功..."));
    EXPECT_EQ(user.waits, (std::vector<int>{1000, 1000, 500, 500, 500, 500}));

    // The record names the folder and the hint; the container is the header plus the
    // chunks the volume allocated, and holds no plaintext.
    std::vector<uint8_t> header(kContainerHeaderSize);
    {
        std::ifstream in(container_, std::ios::binary);
        in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    }
    VOLUME_INFO_BODY body{};
    ASSERT_EQ(ReadVolumeInfoRecord(header.data(), &body), 0);
    EXPECT_EQ(QString::fromStdU16String(std::u16string(body.Path)), QString::fromStdString(folder_));
    EXPECT_EQ(QString::fromStdU16String(std::u16string(body.Hint)), QString::fromUtf8(kHint));
    EXPECT_EQ(body.VolumeSize, 2048ull << 20);  // a small partition gets the smallest volume
    EXPECT_EQ(body.ChunkSize, 1);
    const auto* map = reinterpret_cast<const uint16_t*>(header.data() + kPrimaryMapOffset);
    uint64_t allocated = 0;
    for (uint32_t i = 0; i < kChunkMapEntries; ++i) allocated += map[i] != 0;
    EXPECT_EQ(fs::file_size(container_), kContainerHeaderSize + allocated * kMiB);
    for (const char* marker : {"PLAINTEXT-MARKER-one", "PLAINTEXT-MARKER-two", "PLAINTEXT-MARKER-three"}) {
        EXPECT_FALSE(FileContains(container_, marker)) << marker;
    }

    ASSERT_NO_FATAL_FAILURE(UnmountAndMountAgain());
    EXPECT_EQ(SnapshotTree(folder_), before);
}

// An ordinary user's folder: mode 0700, files 0600 and 0644, a symbolic link, two names
// of one file, an extended attribute, ACLs (one on a file, a default one on a folder)
// and a sparse file. Encrypted, and again after unmounting and mounting, the folder is
// the same to its owner, and holds no lost+found.
TEST_F(LockFolderCreateTest, TheFolderKeepsItsOwnerModesLinksAndAttributes) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(300ull << 20));
    fs::create_directories(folder_ + "/private/shared");
    std::ofstream(folder_ + "/private/secret.txt") << "for the owner only";
    std::ofstream(folder_ + "/private/for a reader.txt") << "the owner and user 1001";
    std::ofstream(folder_ + "/notes.txt") << "readable by all";
    std::ofstream(folder_ + "/private/shared/plain.txt") << "no ACL of its own";
    ASSERT_EQ(::link((folder_ + "/notes.txt").c_str(), (folder_ + "/private/shared/notes again.txt").c_str()), 0);
    fs::create_symlink("notes.txt", folder_ + "/notes link");
    ASSERT_EQ(::setxattr((folder_ + "/notes.txt").c_str(), "user.project", "tessaline", 9, 0), 0);
    const std::string readerAcl = PosixAcl(1001, 4);
    ASSERT_EQ(::setxattr((folder_ + "/private/for a reader.txt").c_str(), "system.posix_acl_access", readerAcl.data(),
                         readerAcl.size(), 0), 0);
    ASSERT_EQ(::setxattr((folder_ + "/private/shared").c_str(), "system.posix_acl_default", readerAcl.data(),
                         readerAcl.size(), 0), 0);
    {
        const int image = ::open((folder_ + "/disk.img").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(image, 0);
        ASSERT_EQ(::pwrite(image, "data in the middle", 18, 32 << 20), 18);
        ASSERT_EQ(::ftruncate(image, 64 << 20), 0);
        ::close(image);
    }
    for (const auto& item : fs::recursive_directory_iterator(folder_)) {
        ASSERT_EQ(::lchown(item.path().c_str(), 4321, 4321), 0);
    }
    ASSERT_EQ(::chmod((folder_ + "/private/secret.txt").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((folder_ + "/notes.txt").c_str(), 0644), 0);
    ASSERT_EQ(::chown(folder_.c_str(), 4321, 4321), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);
    const struct timespec longAgo[2] = {{1000000000, 5}, {1100000000, 7}};
    for (const char* path : {"", "/private", "/notes.txt", "/notes link"}) {
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder_ + path).c_str(), longAgo, AT_SYMLINK_NOFOLLOW), 0) << path;
    }
    const FolderTree ownership = SnapshotOwnership(folder_);
    const FolderTree contents = SnapshotTree(folder_);
    ASSERT_EQ(ownership.at("."), "4321:4321 700 1100000000.7 ");
    ASSERT_TRUE(ownership.at("disk.img").ends_with("sparse")) << ownership.at("disk.img");

    RecordingUser user;
    ASSERT_EQ(Encrypt(user), IDOK) << (user.messages.empty() ? 0 : user.messages.front());
    EXPECT_TRUE(user.texts.empty());
    ASSERT_TRUE(IsMountPoint(folder_));
    EXPECT_EQ(SnapshotOwnership(folder_), ownership);
    EXPECT_EQ(SnapshotTree(folder_), contents);
    EXPECT_FALSE(fs::exists(folder_ + "_tmp"));

    ASSERT_NO_FATAL_FAILURE(UnmountAndMountAgain());
    EXPECT_EQ(SnapshotOwnership(folder_), ownership);
    EXPECT_EQ(SnapshotTree(folder_), contents);
}

TEST_F(LockFolderCreateTest, TooLittleFreeSpaceLeavesTheFolderAsItWas) {
    // 2 × 30 MiB + 50 MiB is more than the 100 MiB partition has free.
    ASSERT_NO_FATAL_FAILURE(MakeScratch(100ull << 20));
    WritePatternFile(folder_ + "/thirty.bin", 30u << 20, 3);
    const FolderTree before = SnapshotTree(folder_);
    RecordingUser user;
    EXPECT_EQ(Encrypt(user), IDCANCEL);
    EXPECT_EQ(user.messages, std::vector<int>{120});
    ExpectUndone(before);
}

TEST_F(LockFolderCreateTest, NoDeviceFromTheDriverIsUndone) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(200ull << 20));
    std::ofstream(folder_ + "/a.txt") << "a";
    const FolderTree before = SnapshotTree(folder_);
    RecordingUser user;
    // The driver goes away once the container exists: no device can be had.
    user.onProgress = [&](const QString&, int percent) {
        if (percent == 16) {
            EXPECT_EQ(StopHost(), 0);
        }
    };
    EXPECT_EQ(Encrypt(user), IDCANCEL);
    EXPECT_EQ(user.messages, std::vector<int>{123});
    EXPECT_EQ(SnapshotTree(folder_), before);
    EXPECT_FALSE(fs::exists(container_));
    driver_.Close();
}

TEST_F(LockFolderCreateTest, MountRefusedByTheDriverIsUndone) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(200ull << 20));
    std::ofstream(folder_ + "/a.txt") << "a";
    const FolderTree before = SnapshotTree(folder_);
    RecordingUser user;
    // Another program holds the new container exclusively (as a second open of it
    // would): the driver cannot open it and refuses the mount.
    int holder = -1;
    user.onProgress = [&](const QString&, int percent) {
        if (percent != 16 || holder >= 0) return;
        holder = ::open(container_.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        struct flock whole{};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &whole), 0);
    };
    user.onMessage = [&](int) {
        if (holder >= 0) ::close(holder);
        holder = -1;
    };
    EXPECT_EQ(Encrypt(user), IDCANCEL);
    EXPECT_EQ(user.messages, std::vector<int>{127});
    ExpectUndone(before);
}

// What makes the procedure refuse a folder before its first step: nothing is renamed,
// created or mounted, and the message says why (naming the processes that use it).
TEST_F(LockFolderCreateTest, RefusalsBeforeAnythingChanges) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(200ull << 20));
    const std::string base = scratch_->path();
    const std::string plainFolder = folder_;
    const std::string plainContainer = container_;
    fs::create_directories(plainFolder + "/sub");
    std::ofstream(plainFolder + "/sub/mapped.bin") << "mapped";
    // 100 + 100 + 50 characters below the scratch folder: more than the request holds.
    const std::string deepFolder =
        base + "/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(50, 'c');
    fs::create_directories(deepFolder);
    ASSERT_GT(deepFolder.size(), 255u);

    // A process that uses the folder, by the name it runs under.
    struct Holding {
        PathUse use;
        std::string path;
        std::string name;
    };
    struct Case {
        const char* what;
        std::string folder;
        std::string container;
        int expected;
        std::optional<Holding> holding;
    };
    // With the "\\??\\" prefix, 252 characters no longer fit the request's field.
    const std::string longContainer = base + "/" + std::string(252 - base.size() - 5, 'k') + ".kvx";
    const Case cases[] = {
        {"a program works in a subfolder", plainFolder, plainContainer, kStringFolderNotWritable,
         Holding{PathUse::WorkingFolder, plainFolder + "/sub", "editor"}},
        {"a program maps a file of it", plainFolder, plainContainer, kStringFolderNotWritable,
         Holding{PathUse::MappedFile, plainFolder + "/sub/mapped.bin", "viewer"}},
        {"a file system is mounted below it", plainFolder, plainContainer, kStringFolderMounted, std::nullopt},
        {"its path is too long for the request", deepFolder, plainContainer, kStringContainerPathLong, std::nullopt},
        {"the container path is too long for the request", plainFolder, longContainer, kStringContainerPathLong,
         std::nullopt},
        {"a link leads into the system's folders", base + "/to-etc", plainContainer, kStringFolderInSystem,
         std::nullopt},
        {"nothing is there", base + "/missing", plainContainer, kStringFolderNotWritable, std::nullopt},
    };
    fs::create_directory_symlink("/etc", base + "/to-etc");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        folder_ = c.folder;
        container_ = c.container;
        std::unique_ptr<PathHolder> holder;
        if (c.holding) {
            holder = std::make_unique<PathHolder>(c.holding->use, c.holding->path, c.holding->name);
            ASSERT_TRUE(holder->held());
        }
        std::unique_ptr<ScratchTmpfs> below;
        if (c.expected == kStringFolderMounted) {
            // Mounted on an existing subfolder, holding a file of its own.
            fs::create_directories(plainFolder + "/other disk");
            below = std::make_unique<ScratchTmpfs>(1u << 20);
            ASSERT_TRUE(below->mounted());
            ASSERT_EQ(mount(below->path().c_str(), (plainFolder + "/other disk").c_str(), nullptr, MS_BIND, nullptr), 0);
            std::ofstream(plainFolder + "/other disk/theirs.txt") << "another file system";
        }
        const bool exists = fs::is_directory(folder_) && !fs::is_symlink(folder_);
        const FolderTree before = exists ? SnapshotTree(folder_) : FolderTree{};

        RecordingUser user;
        EXPECT_EQ(Encrypt(user), IDCANCEL);
        EXPECT_TRUE(user.statuses.empty());  // not even the first step was shown
        if (c.holding || c.expected == kStringContainerPathLong) {
            // The message, then the details on lines of their own.
            EXPECT_TRUE(user.messages.empty());
            ASSERT_EQ(user.texts.size(), 1u);
            const QString text = user.texts[0];
            EXPECT_TRUE(text.startsWith(LoadResString(c.expected) + u'\n')) << text.toStdString();
            if (c.holding) {
                const QString line = QStringLiteral("%1 (%2)  %3")
                                         .arg(QString::fromStdString(c.holding->name))
                                         .arg(holder->pid())
                                         .arg(QString::fromStdString(c.holding->path));
                EXPECT_TRUE(text.contains(line)) << text.toStdString();
            }
        } else {
            EXPECT_EQ(user.messages, std::vector<int>{c.expected});
            EXPECT_TRUE(user.texts.empty());
        }

        if (exists) {
            EXPECT_EQ(SnapshotTree(folder_), before);
        }
        EXPECT_FALSE(fs::exists(folder_ + "_tmp"));
        EXPECT_FALSE(fs::exists(fs::weakly_canonical(folder_).string() + "_tmp"));  // beside the real folder
        EXPECT_FALSE(fs::exists(container_));
        MountedVolumeList list;
        ASSERT_TRUE(driver_.GetVolumeList(&list));
        EXPECT_TRUE(list.empty());
        EXPECT_TRUE(!fs::exists(root() + "/drives") || fs::is_empty(root() + "/drives"));
        if (below) {
            EXPECT_EQ(umount2((plainFolder + "/other disk").c_str(), MNT_DETACH), 0);
        }
    }
    EXPECT_TRUE(fs::exists("/etc/passwd"));
}

// A folder named through a symbolic link is encrypted where the link leads: the checks,
// the volume's record and the mount all take the real folder, and the link still leads
// to it.
TEST_F(LockFolderCreateTest, EncryptsTheFolderALinkLeadsTo) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(200ull << 20));
    const std::string realFolder = folder_;
    std::ofstream(realFolder + "/a.txt") << "through the link";
    const FolderTree before = SnapshotTree(realFolder);
    const std::string link = scratch_->path() + "/Shortcut to Data";
    fs::create_directory_symlink(realFolder, link);

    folder_ = link;
    RecordingUser user;
    ASSERT_EQ(Encrypt(user), IDOK);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(IsMountPoint(realFolder));
    EXPECT_EQ(SnapshotTree(realFolder), before);
    MountedVolumeList list;
    ASSERT_TRUE(driver_.GetVolumeList(&list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(LoadTextField(list[0].Volume.AccessPath), QString::fromStdString(realFolder).toStdU16String());
    std::vector<uint8_t> header(kContainerHeaderSize);
    {
        std::ifstream in(container_, std::ios::binary);
        in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    }
    VOLUME_INFO_BODY body{};
    ASSERT_EQ(ReadVolumeInfoRecord(header.data(), &body), 0);
    EXPECT_EQ(LoadTextField(body.Path), QString::fromStdString(realFolder).toStdU16String());
    folder_ = realFolder;
}

// A folder above the encrypted one that the user swaps for a symbolic link while the
// files move cannot send the final mount somewhere else: the volume stays on its drive
// letter, reached through the shortcut, and nothing is mounted where the link leads.
TEST_F(LockFolderCreateTest, ALinkSwappedInDuringTheMoveCannotSteerTheMount) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(200ull << 20));
    const std::string home = scratch_->path() + "/home";
    const std::string elsewhere = scratch_->path() + "/elsewhere";
    folder_ = home + "/Data";
    fs::create_directories(folder_);
    fs::create_directories(elsewhere);
    std::ofstream(folder_ + "/a.txt") << "data";
    const FolderTree before = SnapshotTree(folder_);
    RecordingUser user;
    // When the folder is linked (the move's last progress also says 98%).
    user.onProgress = [&](const QString& status, int percent) {
        if (percent == 98 && status == QStringLiteral("加载动态加密文件...") && !fs::is_symlink(home)) {
            fs::rename(home, scratch_->path() + "/home-moved");
            fs::create_directory_symlink(elsewhere, home);
        }
    };
    EXPECT_EQ(Encrypt(user), IDOK);
    EXPECT_FALSE(fs::exists(elsewhere + "/Data"));
    EXPECT_TRUE(fs::is_symlink(elsewhere + "/Data.lnk"));  // the shortcut goes where the user pointed
    MountedVolumeList list;
    ASSERT_TRUE(driver_.GetVolumeList(&list));
    ASSERT_EQ(list.size(), 1u);
    std::string driveRoot;
    for (const auto& entry : fs::directory_iterator(root() + "/drives")) driveRoot = entry.path();
    ASSERT_FALSE(driveRoot.empty());
    EXPECT_EQ(SnapshotTree(driveRoot), before);
}

// The folder's owner swaps the folder's name with a link to a folder elsewhere, over and
// over, for the whole procedure: the volume goes on the folder the procedure made, under
// its own name, or on no folder at all; never where the link leads. (The window between
// making the folder and mounting on it is short; BindMountOntoFolderTest runs the race
// for thousands of rounds.)
TEST_F(LockFolderCreateTest, ASwapRaceOnTheFolderNeverSteersTheMount) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(200ull << 20));
    const std::string parent = scratch_->path() + "/P";
    const std::string outside = scratch_->path() + "/D";
    const std::string evil = parent + "/evil";
    folder_ = parent + "/docs";
    fs::create_directories(folder_);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, evil);
    std::ofstream(folder_ + "/a.txt") << "data";
    const FolderTree before = SnapshotTree(folder_);

    std::atomic<bool> stop{false};
    std::atomic<bool> steered{false};
    std::atomic<long> swaps{0};
    std::thread swapper;
    RecordingUser user;
    user.onProgress = [&](const QString&, int) {
        if (swapper.joinable()) return;
        swapper = std::thread([&] {
            while (!stop) {
                if (renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, evil.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
                if (fs::exists(outside + "/a.txt")) steered = true;
            }
        });
    };
    const int result = Encrypt(user);
    stop = true;
    if (swapper.joinable()) swapper.join();
    EXPECT_FALSE(steered);
    EXPECT_FALSE(fs::exists(outside + "/a.txt"));
    // Wherever it ended, the volume holds the folder whole: on the folder made (under the
    // folder's name, or under the other one when an exchange in flight completed just
    // after the mount), or on its drive root with a shortcut beside the folder's name.
    std::string holder;
    for (const std::string& place : {folder_, evil}) {
        if (result == IDOK && fs::is_directory(fs::symlink_status(place)) && IsMountPoint(place)) holder = place;
    }
    if (holder.empty()) {
        for (const auto& entry : fs::directory_iterator(root() + "/drives")) holder = entry.path();
    }
    ASSERT_FALSE(holder.empty());
    EXPECT_EQ(SnapshotTree(holder), before);
    if (holder == evil) umount2(evil.c_str(), UMOUNT_NOFOLLOW);  // the fixture unmounts the folder's name only
    std::printf("swaps: %ld, result %d\n", swaps.load(), result);
}

TEST_F(LockFolderCreateTest, FormattingFailingEveryAttemptIsUndone) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(200ull << 20));
    std::ofstream(folder_ + "/a.txt") << "a";
    const FolderTree before = SnapshotTree(folder_);
    RecordingUser user;
    // While the format runs, the volume's block device is held exclusively, as a
    // program that claimed it would; every mkfs attempt is refused.
    int held = -1;
    user.onProgress = [&](const QString& status, int percent) {
        if (held < 0 && percent == 24 && status == QStringLiteral("格式化动态加密文件...")) {
            MountedVolumeList list;
            ASSERT_TRUE(driver_.GetVolumeList(&list));
            ASSERT_EQ(list.size(), 1u);
            const std::string loop = WaitForLoop(list[0].DeviceNumber);
            held = ::open(loop.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
            EXPECT_GE(held, 0) << loop;
        }
    };
    user.onMessage = [&](int) {
        if (held >= 0) ::close(held);
        held = -1;
    };
    EXPECT_EQ(Encrypt(user), IDCANCEL);
    EXPECT_EQ(user.messages, std::vector<int>{125});
    EXPECT_EQ(std::count(user.waits.begin(), user.waits.end(), 100), kFormatAttempts);
    ExpectUndone(before);
}

// A special file cannot move: the procedure says so, fails, and leaves the volume on its
// drive letter and the folder's path free, which a recovery finishes once the file is
// out of the way, even after a program made the folder again. No plaintext folder stands
// where the encrypted one would be.
TEST_F(LockFolderCreateTest, MoveFailingPartWayLosesNothingAndRecoveryFinishes) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(200ull << 20));
    FillSampleFolder(folder_, 1u << 20);
    const FolderTree before = SnapshotTree(folder_);
    FolderTree ownersBefore = SnapshotOwnership(folder_);
    ASSERT_EQ(mkfifo((folder_ + "/pipe").c_str(), 0600), 0);  // a move stops at it
    RecordingUser user;
    ASSERT_EQ(Encrypt(user), IDCANCEL);
    ASSERT_EQ(user.texts.size(), 1u);
    const std::string temporary = folder_ + "_tmp";
    EXPECT_TRUE(user.texts[0].contains(QString::fromStdString(temporary)));
    EXPECT_TRUE(user.texts[0].contains(QString::fromStdString(container_)));
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_FALSE(fs::exists(folder_ + ".lnk"));

    // Every file is whole, in the volume on its drive letter or left in the temporary folder.
    std::string driveRoot;
    for (const auto& entry : fs::directory_iterator(root() + "/drives")) driveRoot = entry.path();
    ASSERT_FALSE(driveRoot.empty());
    const FolderTree moved = SnapshotTree(driveRoot);
    const FolderTree left = SnapshotTree(temporary);
    for (const auto& [path, what] : before) {
        if (what == "dir") continue;
        const auto inVolume = moved.find(path);
        const auto inTemporary = left.find(path);
        const bool found = (inVolume != moved.end() && inVolume->second == what) ||
                           (inTemporary != left.end() && inTemporary->second == what);
        EXPECT_TRUE(found) << path;
    }

    // Meanwhile a program made the folder again and wrote in it ("mkdir -p; echo >>"):
    // the recovery takes in both what stayed behind and what the program wrote.
    fs::remove(temporary + "/pipe");
    fs::create_directory(folder_);
    std::ofstream(folder_ + "/late.log") << "late line\n";
    RecordingUser recoveryUser;
    CFolderRecovery recovery(driver_, recoveryUser);
    EXPECT_EQ(recovery.Recover(QString::fromStdString(folder_)), RecoveryResult::kFinished);
    EXPECT_TRUE(IsMountPoint(folder_));
    FolderTree after = SnapshotTree(folder_);
    EXPECT_EQ(after.erase("late.log"), 1u);
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists(temporary));
    // Owners, modes and times as they were, the subfolders' modification times among
    // them (the folder's own changed with the pipe taken out and the late file).
    FolderTree ownersAfter = SnapshotOwnership(folder_);
    ownersAfter.erase("late.log");
    ownersAfter.erase(".");
    ownersBefore.erase(".");
    EXPECT_EQ(ownersAfter, ownersBefore);
}

// The folder's parent is also reachable through a bind mount, and a program opened a file
// of the folder by that other path: it uses the folder all the same, and is refused.
TEST_F(LockFolderCreateTest, AProgramUsingTheFolderThroughAnotherPathIsRefused) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(200ull << 20));
    std::ofstream(folder_ + "/slow.log") << "0\n";
    const FolderTree before = SnapshotTree(folder_);
    const std::string alias = scratch_->path() + "/alias";
    fs::create_directory(alias);
    ASSERT_EQ(mount(scratch_->path().c_str(), alias.c_str(), nullptr, MS_BIND, nullptr), 0);
    struct Unbind {
        std::string path;
        ~Unbind() { umount2(path.c_str(), MNT_DETACH); }
    } unbind{alias};
    PathHolder writer(PathUse::WritingFile, alias + "/Data/slow.log", "alias-writer");
    ASSERT_TRUE(writer.held());

    RecordingUser user;
    EXPECT_EQ(Encrypt(user), IDCANCEL);
    ASSERT_EQ(user.texts.size(), 1u);
    EXPECT_TRUE(user.texts[0].contains(QStringLiteral("alias-writer")));
    EXPECT_TRUE(user.texts[0].contains(QString::fromStdString(alias + "/Data/slow.log")));
    ExpectUndone(before);
}

// A program that opened a file through the alias once the procedure had begun keeps
// appending to it during the move. Its file is not taken from under it: it stays in the
// temporary folder, named, with every line; the procedure fails, and a recovery after the
// program ended finishes the encryption with every line in the volume.
TEST_F(LockFolderCreateTest, AWriterThroughAnotherPathLosesNoLine) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(200ull << 20));
    FillSampleFolder(folder_, 1u << 20);
    std::ofstream(folder_ + "/slow.log");
    FolderTree before = SnapshotTree(folder_);
    before.erase("slow.log");
    const std::string alias = scratch_->path() + "/alias";
    fs::create_directory(alias);
    ASSERT_EQ(mount(scratch_->path().c_str(), alias.c_str(), nullptr, MS_BIND, nullptr), 0);
    struct Unbind {
        std::string path;
        ~Unbind() { umount2(path.c_str(), MNT_DETACH); }
    } unbind{alias};

    std::unique_ptr<LineWriter> writer;
    RecordingUser user;
    user.onProgress = [&](const QString&, int percent) {
        if (!writer && percent >= 24) writer = std::make_unique<LineWriter>(alias + "/Data_tmp/slow.log", 20);
    };
    EXPECT_EQ(Encrypt(user), IDCANCEL);
    ASSERT_TRUE(writer && writer->started());
    const std::string temporary = folder_ + "_tmp";
    ASSERT_FALSE(user.texts.empty());
    EXPECT_TRUE(user.texts.back().contains(QString::fromStdString(temporary + "/slow.log")));
    EXPECT_FALSE(fs::exists(folder_));
    writer->Stop();
    const int lines = writer->written();
    EXPECT_GT(lines, 0);
    std::ifstream log(temporary + "/slow.log");
    int next = 0;
    for (std::string line; std::getline(log, line) && line == std::to_string(next);) ++next;
    EXPECT_EQ(next, lines);

    RecordingUser recoveryUser;
    CFolderRecovery recovery(driver_, recoveryUser);
    EXPECT_EQ(recovery.Recover(QString::fromStdString(folder_)), RecoveryResult::kFinished);
    EXPECT_TRUE(IsMountPoint(folder_));
    FolderTree after = SnapshotTree(folder_);
    ASSERT_TRUE(after.count("slow.log"));
    after.erase("slow.log");
    EXPECT_EQ(after, before);
    std::ifstream moved(folder_ + "/slow.log");
    next = 0;
    for (std::string line; std::getline(moved, line) && line == std::to_string(next);) ++next;
    EXPECT_EQ(next, lines);
}

// A program makes the folder again while its files move and appends a line to a log
// there ("mkdir -p FOLDER; echo >> FOLDER/late.log"): what it wrote joins the volume,
// and the volume, not a plaintext folder, stands on the folder in the end.
TEST_F(LockFolderCreateTest, AFolderMadeAgainDuringTheMoveJoinsTheVolume) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(200ull << 20));
    FillSampleFolder(folder_, 1u << 20);
    const FolderTree before = SnapshotTree(folder_);
    bool made = false;
    RecordingUser user;
    user.onProgress = [&](const QString& status, int) {
        if (!made && status.startsWith(QStringLiteral("复制文件"))) {
            made = true;
            fs::create_directories(folder_);
            std::ofstream(folder_ + "/late.log", std::ios::app) << "late\n";
        }
    };
    EXPECT_EQ(Encrypt(user), IDOK);
    EXPECT_TRUE(made);
    EXPECT_TRUE(IsMountPoint(folder_));
    EXPECT_FALSE(fs::exists(folder_ + ".lnk"));
    EXPECT_TRUE(FileContains(folder_ + "/late.log", "late\n"));
    FolderTree after = SnapshotTree(folder_);
    after.erase("late.log");
    EXPECT_EQ(after, before);
}

// A late file by a name the volume already holds replaces nothing: it stays in the
// folder made again, the procedure says so and fails with the volume on its drive
// letter, and a recovery finishes once the names no longer clash.
TEST_F(LockFolderCreateTest, ALateFileNeverReplacesAMovedOneAndRecoveryFinishes) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(200ull << 20));
    FillSampleFolder(folder_, 1u << 20);
    const FolderTree before = SnapshotTree(folder_);
    bool made = false;
    RecordingUser user;
    user.onProgress = [&](const QString& status, int) {
        if (!made && status.startsWith(QStringLiteral("复制文件"))) {
            made = true;
            fs::create_directories(folder_);
            std::ofstream(folder_ + "/empty file") << "late";
        }
    };
    EXPECT_EQ(Encrypt(user), IDCANCEL);
    ASSERT_FALSE(user.texts.empty());
    EXPECT_TRUE(user.texts.back().contains(QString::fromStdString(folder_)));
    EXPECT_FALSE(IsMountPoint(folder_));
    EXPECT_FALSE(fs::exists(folder_ + ".lnk"));
    EXPECT_TRUE(FileContains(folder_ + "/empty file", "late"));
    std::string driveRoot;
    for (const auto& entry : fs::directory_iterator(root() + "/drives")) driveRoot = entry.path();
    ASSERT_FALSE(driveRoot.empty());
    EXPECT_EQ(SnapshotTree(driveRoot), before);

    fs::rename(folder_ + "/empty file", folder_ + "/empty file (late)");
    RecordingUser recoveryUser;
    CFolderRecovery recovery(driver_, recoveryUser);
    EXPECT_EQ(recovery.Recover(QString::fromStdString(folder_)), RecoveryResult::kFinished);
    EXPECT_TRUE(IsMountPoint(folder_));
    EXPECT_TRUE(FileContains(folder_ + "/empty file (late)", "late"));
    FolderTree after = SnapshotTree(folder_);
    after.erase("empty file (late)");
    EXPECT_EQ(after, before);
}

TEST_F(LockFolderCreateTest, LinkFailureAfterTheMoveKeepsTheVolumeAndTheContainer) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(200ull << 20));
    FillSampleFolder(folder_, 1u << 20);
    const FolderTree before = SnapshotTree(folder_);
    RecordingUser user;
    // Neither the folder nor its shortcut can be made: both names are taken when the
    // procedure comes to link the folder.
    user.onProgress = [&](const QString&, int percent) {
        if (percent == 98) {
            std::ofstream(folder_) << "a file in the way";
            fs::create_directories(folder_ + ".lnk/occupied");
        }
    };
    EXPECT_EQ(Encrypt(user), IDCANCEL);
    EXPECT_EQ(user.messages, std::vector<int>{126});
    ASSERT_EQ(user.texts.size(), 1u);
    EXPECT_TRUE(user.texts[0].contains(QString::fromStdString(container_)));

    // The data is whole on the volume, which stays mounted on its drive letter.
    EXPECT_TRUE(fs::exists(container_));
    MountedVolumeList list;
    ASSERT_TRUE(driver_.GetVolumeList(&list));
    ASSERT_EQ(list.size(), 1u);
    std::string driveRoot;
    for (const auto& entry : fs::directory_iterator(root() + "/drives")) driveRoot = entry.path();
    ASSERT_FALSE(driveRoot.empty());
    EXPECT_EQ(SnapshotTree(driveRoot), before);
    EXPECT_TRUE(user.texts[0].contains(QString::fromStdString(driveRoot)));

    fs::remove(folder_);
    fs::remove_all(folder_ + ".lnk");
    const uint8_t letter = static_cast<uint8_t>(fs::path(driveRoot).filename().string()[0]);
    EXPECT_TRUE(driver_.LockAndDismount(letter, 1));
    EXPECT_TRUE(driver_.RemoveDriveLetter(letter));
    EXPECT_TRUE(driver_.UnmountVolume(list[0].DeviceNumber));
}

TEST(ContainerSizeForPartition, BoundsAndChunkSizes) {
    struct Case {
        uint64_t partitionMiB;
        uint64_t volumeMiB;
        uint64_t chunkMiB;
    };
    for (const Case& c : {Case{1024, 2048, 1}, Case{102400, 102400, 26}, Case{2000000, 1024000, 251}}) {
        const uint64_t volume = ContainerSizeForPartition(c.partitionMiB * kMiB);
        EXPECT_EQ(volume, c.volumeMiB * kMiB) << c.partitionMiB;
        EXPECT_EQ(ChooseChunkSize(volume), c.chunkMiB) << c.partitionMiB;
    }
}

}  // namespace
