// Mounting an encrypted folder through a running driver host on a private namespace
// root: the volume ends up bound onto the access path with no drive letter, and every
// refusal or failure leaves nothing mounted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/volume/driver_control.h"
#include "app/volume/volume_places.h"
#include "app/workflows/folder/lock_folder_open.h"
#include "formats/header.h"
#include "formats/layout.h"
#include "platform/posix/mount_table.h"
#include "platform/system/logical_drives.h"
#include "tests/app_volume/driver_control_host.h"
#include "tests/app_workflows/recording_user.h"
#include "tests/system/nimbrel_host_fixture.h"
#include "tests/system/system_probes.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "correct horse";
constexpr uint64_t kVolumeSize = 64 * kSystemMiB;

QString Q(const std::string& path) { return QFile::decodeName(path.c_str()); }

PASSWORD_KEY KeyOf(const char* password) {
    PASSWORD_KEY key{};
    EXPECT_EQ(MakePasswordKey(password, &key), PasswordKeyResult::Ok);
    return key;
}

// The mount table's row for a mount point; empty fileSystem when there is none.
MountEntry MountAt(const std::string& mountPoint) {
    MountEntry found;
    for (const MountEntry& entry : ReadMountTable()) {
        if (entry.mountPoint == mountPoint) {
            found = entry;  // the last one is on top
        }
    }
    return found;
}

bool HasOption(const MountEntry& entry, const std::string& option) {
    return ("," + entry.options + ",").find("," + option + ",") != std::string::npos;
}

class LockFolderOpenHostTest : public DriverControlHost {
protected:
    // What the procedure mounted goes before the host gives the volumes back: the
    // folders bound to them, their letters, then the test's own mounts.
    void TearDown() override {
        if (control_.IsOpen()) {
            MountedVolumeList volumes;
            control_.GetVolumeList(&volumes);
            for (const MOUNTED_VOLUME& volume : volumes) {
                const std::string folder = WireText(volume.Volume.AccessPath).toStdString();
                while (!MountAt(folder).fileSystem.empty() && umount2(folder.c_str(), MNT_DETACH) == 0) {
                }
                control_.RemoveOtherDriveLetters(volume.DeviceNumber, 0);
                TrackVolume(volume.DeviceNumber);
            }
        }
        for (auto folder = ownMounts_.rbegin(); folder != ownMounts_.rend(); ++folder) {
            umount2(folder->c_str(), MNT_DETACH);
        }
        DriverControlHost::TearDown();
    }

    // A container whose record names recordFolder, as the folder encryption leaves it.
    void MakeContainerFor(const std::string& path, const std::string& recordFolder, const QString& hint = {}) {
        const std::u16string folder = Q(recordFolder).toStdU16String();
        const std::u16string hintText = hint.toStdU16String();
        const std::vector<uint8_t> header = BuildContainerHeader(KeyOf(kPassword), kVolumeSize,
                                                                 ChooseChunkSize(kVolumeSize), folder.c_str(), 1,
                                                                 hintText.c_str());
        ASSERT_EQ(header.size(), kContainerHeaderSize);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
        ASSERT_EQ(fs::file_size(path), kContainerHeaderSize);
    }

    // The same with an ext4 file system on its volume, made through the host directly.
    void MakeFormattedContainerFor(const std::string& path, const std::string& recordFolder) {
        ASSERT_NO_FATAL_FAILURE(MakeContainerFor(path, recordFolder));
        uint16_t device = 0;
        std::string loop;
        ASSERT_NO_FATAL_FAILURE(MountVolume(path, kPassword, &device, &loop));
        ASSERT_NO_FATAL_FAILURE(MakeExt4(loop));
        UnmountVolume(device);
    }

    // A bind mount of the test's own, taken off in TearDown.
    void Bind(const std::string& source, const std::string& target, bool readOnly) {
        fs::create_directories(source);
        fs::create_directories(target);
        ASSERT_EQ(mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        ownMounts_.push_back(target);
        if (readOnly) {
            ASSERT_EQ(mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
                << std::strerror(errno);
        }
    }

    MountedVolumeList Volumes() {
        MountedVolumeList volumes;
        EXPECT_TRUE(control_.GetVolumeList(&volumes));
        return volumes;
    }

    // Nothing of a failed mount is left: no volume, no letter, no drive root mounted.
    void ExpectNothingMounted(const char* what) {
        EXPECT_TRUE(Volumes().empty()) << what;
        EXPECT_TRUE(DefinedDriveLetters(root()).empty()) << what;
        EXPECT_TRUE(MountPointsUnder(root() + "/drives").empty()) << what;
    }

    RecordingUser user_;
    MountedVolumeList mountedVolumes_;  // what the program lists as mounted
    std::vector<std::string> ownMounts_;
};

TEST_F(LockFolderOpenHostTest, MountsOnTheFolderOfItsRecordWithoutALetterAndKeepsTheData) {
    const std::string folder = WorkPath("Docs");
    const std::string container = WorkPath("Store/Docs.kvx");
    ASSERT_NO_FATAL_FAILURE(MakeFormattedContainerFor(container, folder));

    {
        CLockFolderOpen open(control_, user_, mountedVolumes_, false, QString());
        ASSERT_EQ(open.ReadContainer(Q(container)), 0);
        const QString proposal = open.ProposeAccessPath();
        EXPECT_EQ(proposal, Q(folder));
        // Typed with spaces around it, as it may have been when the folder was encrypted.
        ASSERT_TRUE(open.Accept(proposal, QStringLiteral("  correct horse  ")));
    }
    EXPECT_TRUE(user_.messages.empty());

    const MountedVolumeList volumes = Volumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(WireText(volumes[0].Volume.AccessPath), Q(folder));
    EXPECT_EQ(WireText(volumes[0].Volume.BackingPath), Q("\\??\\" + container));
    EXPECT_EQ(volumes[0].Volume.DeviceBacked, 0);
    EXPECT_EQ(volumes[0].Volume.ReadOnly, 0);
    EXPECT_EQ(volumes[0].TotalSize, kVolumeSize);
    // The volume's file system is bound onto the folder; the letter that led there is gone.
    const MountEntry onFolder = MountAt(folder);
    EXPECT_EQ(onFolder.fileSystem, "ext4");
    EXPECT_EQ(onFolder.source, WaitForLoop(volumes[0].DeviceNumber));
    EXPECT_TRUE(IsVolumeRoot(Q(folder)));
    EXPECT_TRUE(DefinedDriveLetters(root()).empty());
    EXPECT_TRUE(MountPointsUnder(root() + "/drives").empty());

    // A folder on that volume is on an encrypted folder, as the program's list says.
    mountedVolumes_ = volumes;
    const std::string other = WorkPath("Other.kvx");
    ASSERT_NO_FATAL_FAILURE(MakeContainerFor(other, WorkPath("Other")));
    {
        CLockFolderOpen open(control_, user_, mountedVolumes_, false, QString());
        ASSERT_EQ(open.ReadContainer(Q(other)), 0);
        EXPECT_FALSE(open.Accept(Q(folder + "/inside"), QString::fromLatin1(kPassword)));
        EXPECT_EQ(user_.TakeMessages(), std::vector<int>{107});
    }
    mountedVolumes_.clear();

    // Data written there is in the container: off and on again, it is still there.
    std::ofstream(folder + "/note.txt") << "kept in the container";
    ASSERT_EQ(umount2(folder.c_str(), 0), 0) << std::strerror(errno);
    ASSERT_TRUE(control_.UnmountVolume(volumes[0].DeviceNumber));
    EXPECT_FALSE(fs::exists(folder + "/note.txt"));
    {
        CLockFolderOpen open(control_, user_, mountedVolumes_, false, QString());
        ASSERT_EQ(open.ReadContainer(Q(container)), 0);
        ASSERT_EQ(open.ProposeAccessPath(), Q(folder));  // the empty folder left behind
        ASSERT_TRUE(open.Accept(Q(folder), QString::fromLatin1(kPassword)));
    }
    std::ifstream note(folder + "/note.txt");
    std::string text;
    std::getline(note, text);
    EXPECT_EQ(text, "kept in the container");
}

TEST_F(LockFolderOpenHostTest, RefusalsLeaveNothingMountedAndTheUserMayTryAgain) {
    const std::string folder = WorkPath("Docs");
    const std::string container = WorkPath("Docs.kvx");
    ASSERT_NO_FATAL_FAILURE(MakeFormattedContainerFor(container, folder));
    ASSERT_NO_FATAL_FAILURE(Bind(WorkPath("Empty"), WorkPath("Bound"), false));

    CLockFolderOpen open(control_, user_, mountedVolumes_, false, QString());
    ASSERT_EQ(open.ReadContainer(Q(container)), 0);
    struct Attempt {
        const char* what;
        std::string accessPath;
        QString password;
        int message;
    };
    const Attempt attempts[] = {
        {"a mount point", WorkPath("Bound"), QString::fromLatin1(kPassword), 109},
        {"wrong password", folder, QStringLiteral("correct horse!"), kStringWrongPassword},
        {"empty password", folder, QStringLiteral("   "), 115},
        {"password too long", folder, QString(32, u'c'), 116},
    };
    for (const Attempt& attempt : attempts) {
        EXPECT_FALSE(open.Accept(Q(attempt.accessPath), attempt.password)) << attempt.what;
        EXPECT_EQ(user_.TakeMessages(), std::vector<int>{attempt.message}) << attempt.what;
        ExpectNothingMounted(attempt.what);
    }
    // The access path made for each attempt went again with it.
    EXPECT_FALSE(fs::exists(folder));

    EXPECT_TRUE(open.Accept(Q(folder), QString::fromLatin1(kPassword)));
    EXPECT_TRUE(user_.messages.empty());
    EXPECT_EQ(MountAt(folder).fileSystem, "ext4");
}

// The host killed after the container was read: the mount fails with 123 and leaves no
// folder; once a host runs again, the same procedure (its dialog still open) mounts
// through it.
TEST_F(LockFolderOpenHostTest, AMountWithoutAHostLeavesNoFolderBehind) {
    const std::string folder = WorkPath("Docs");
    const std::string container = WorkPath("Docs.kvx");
    ASSERT_NO_FATAL_FAILURE(MakeFormattedContainerFor(container, folder));
    CLockFolderOpen open(control_, user_, mountedVolumes_, false, QString());
    ASSERT_EQ(open.ReadContainer(Q(container)), 0);
    const QString proposal = open.ProposeAccessPath();
    ASSERT_EQ(proposal, Q(folder));

    ASSERT_NO_FATAL_FAILURE(KillHost());
    EXPECT_FALSE(open.Accept(proposal, QString::fromLatin1(kPassword)));
    EXPECT_EQ(user_.TakeMessages(), std::vector<int>{kStringNoDevice});
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(folder + "_tmp"));

    ASSERT_NO_FATAL_FAILURE(StartHost());
    EXPECT_TRUE(open.Accept(proposal, QString::fromLatin1(kPassword)));
    EXPECT_TRUE(user_.messages.empty());
    EXPECT_EQ(MountAt(folder).fileSystem, "ext4");
}

TEST_F(LockFolderOpenHostTest, AContainerTheDriverServesIsRefusedBeforeAnythingChanges) {
    const std::string folder = WorkPath("Docs");
    const std::string container = WorkPath("Docs.kvx");
    ASSERT_NO_FATAL_FAILURE(MakeFormattedContainerFor(container, folder));
    {
        CLockFolderOpen open(control_, user_, mountedVolumes_, false, QString());
        ASSERT_EQ(open.ReadContainer(Q(container)), 0);
        ASSERT_TRUE(open.Accept(open.ProposeAccessPath(), QString::fromLatin1(kPassword)));
    }
    std::ofstream(folder + "/note.txt") << "in use";

    // The same file however it is named: its own path, a hard link, a folder link.
    const std::string work = fs::path(container).parent_path().string();
    ASSERT_EQ(link(container.c_str(), WorkPath("Again.kvx").c_str()), 0) << std::strerror(errno);
    fs::create_directory_symlink(work, WorkPath("Via"));
    for (const std::string& name : {container, WorkPath("Again.kvx"), WorkPath("Via/Docs.kvx")}) {
        CLockFolderOpen open(control_, user_, mountedVolumes_, false, QString());
        EXPECT_EQ(open.ReadContainer(Q(name)), kStringFolderEncrypted) << name;
        EXPECT_EQ(user_.TakeMessages(), std::vector<int>{kStringFolderEncrypted}) << name;
        EXPECT_FALSE(open.Accept(Q(folder), QString::fromLatin1(kPassword))) << "nothing read to mount";
    }
    EXPECT_EQ(Volumes().size(), 1u);
    EXPECT_EQ(MountAt(folder).fileSystem, "ext4");
    std::ifstream note(folder + "/note.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(note), {}), "in use");
}

TEST_F(LockFolderOpenHostTest, TheProposalTakesOffOnlyALeftoverOfOurOwnVolumes) {
    const std::string folder = WorkPath("Docs");
    const std::string container = WorkPath("Store/Docs.kvx");
    const QString beside = Q(WorkPath("Store/Docs"));
    ASSERT_NO_FATAL_FAILURE(MakeContainerFor(container, folder));
    auto propose = [&] {
        CLockFolderOpen open(control_, user_, mountedVolumes_, false, QString());
        EXPECT_EQ(open.ReadContainer(Q(container)), 0);
        return open.ProposeAccessPath();
    };

    // Another file system on the record's folder stays; the proposal moves beside the container.
    fs::create_directories(WorkPath("Elsewhere"));
    std::ofstream(WorkPath("Elsewhere/file.txt")) << "not the volume";
    ASSERT_NO_FATAL_FAILURE(Bind(WorkPath("Elsewhere"), folder, false));
    EXPECT_EQ(propose(), beside);
    EXPECT_TRUE(fs::exists(folder + "/file.txt"));
    ASSERT_EQ(umount2(folder.c_str(), 0), 0) << std::strerror(errno);

    // So does a volume the driver serves from another container (a copy names the same folder).
    const std::string other = WorkPath("Other.kvx");
    ASSERT_NO_FATAL_FAILURE(MakeFormattedContainerFor(other, folder));
    {
        CLockFolderOpen open(control_, user_, mountedVolumes_, false, QString());
        ASSERT_EQ(open.ReadContainer(Q(other)), 0);
        ASSERT_TRUE(open.Accept(Q(folder), QString::fromLatin1(kPassword)));
    }
    std::ofstream(folder + "/note.txt") << "live";
    EXPECT_EQ(propose(), beside);
    EXPECT_TRUE(fs::exists(folder + "/note.txt"));

    // Once the driver no longer serves that volume, the mount it left on the folder goes.
    const MountedVolumeList volumes = Volumes();
    ASSERT_EQ(volumes.size(), 1u);
    ASSERT_TRUE(control_.UnmountVolume(volumes[0].DeviceNumber));
    EXPECT_EQ(propose(), Q(folder));
    EXPECT_TRUE(MountAt(folder).fileSystem.empty());
    EXPECT_TRUE(user_.messages.empty());
}

// The header key is public: any path can be written into a record. Only a plausible
// folder of the user's is proposed.
TEST_F(LockFolderOpenHostTest, ARecordFolderOutsideTheUsersPlacesIsNotProposed) {
    const std::string container = WorkPath("Store/Docs.kvx");
    const std::string records[] = {
        "Docs",                            // relative: would land in the current folder
        "/",
        "/usr/lib/tessaline-probe",        // a system folder (missing: (b) would create it)
        "/etc",
        root() + "/drives/T",              // inside the namespace root
        WorkPath("Store/../Docs"),         // not normalised
        WorkPath("Docs") + "/",
    };
    for (const std::string& record : records) {
        ASSERT_NO_FATAL_FAILURE(MakeContainerFor(container, record));
        CLockFolderOpen open(control_, user_, mountedVolumes_, false, QString());
        ASSERT_EQ(open.ReadContainer(Q(container)), 0) << record;
        EXPECT_EQ(open.ProposeAccessPath(), Q(WorkPath("Store/Docs"))) << record;
    }
}

TEST_F(LockFolderOpenHostTest, AReadOnlyContainerMountsReadOnly) {
    const std::string folder = WorkPath("Docs");
    const std::string container = WorkPath("Locked/Docs.kvx");
    ASSERT_NO_FATAL_FAILURE(MakeFormattedContainerFor(container, folder));
    ASSERT_NO_FATAL_FAILURE(Bind(WorkPath("Locked"), WorkPath("Locked"), true));

    CLockFolderOpen open(control_, user_, mountedVolumes_, false, QString());
    ASSERT_EQ(open.ReadContainer(Q(container)), 0);
    EXPECT_TRUE(open.IsReadOnly());
    ASSERT_TRUE(open.Accept(Q(folder), QString::fromLatin1(kPassword)))
        << "messages: " << ::testing::PrintToString(user_.messages);
    EXPECT_TRUE(user_.messages.empty());

    const MountedVolumeList volumes = Volumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].Volume.ReadOnly, 1);
    const MountEntry onFolder = MountAt(folder);
    EXPECT_EQ(onFolder.fileSystem, "ext4");
    EXPECT_TRUE(HasOption(onFolder, "ro")) << onFolder.options;
    const int written = creat((folder + "/new.txt").c_str(), 0600);
    EXPECT_LT(written, 0) << "a file was created on a read-only volume";
    if (written >= 0) {
        close(written);
    }
}

TEST_F(LockFolderOpenHostTest, AVolumeWithoutFileSystemGetsNeitherMountPointNorShortcut) {
    const std::string folder = WorkPath("Docs");
    const std::string container = WorkPath("Docs.kvx");
    ASSERT_NO_FATAL_FAILURE(MakeContainerFor(container, folder));  // never formatted

    CLockFolderOpen open(control_, user_, mountedVolumes_, false, QString());
    ASSERT_EQ(open.ReadContainer(Q(container)), 0);
    EXPECT_FALSE(open.Accept(Q(folder), QString::fromLatin1(kPassword)));
    EXPECT_EQ(user_.TakeMessages(), std::vector<int>{126});
    ExpectNothingMounted("no file system");
    // The folder gave way to a shortcut that could not be made: neither is there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + ".lnk")));
}

TEST_F(LockFolderOpenHostTest, APathTooLongForTheRequestIsNotCut) {
    // The driver's path fields hold 255 characters; a cut path would name another file.
    const std::string deep = WorkPath(std::string(120, 'a') + "/" + std::string(120, 'b'));
    const std::string container = deep + "/Docs.kvx";
    ASSERT_GE(container.size() + 4, kPathChars);
    ASSERT_NO_FATAL_FAILURE(MakeContainerFor(container, WorkPath("Docs")));

    CLockFolderOpen open(control_, user_, mountedVolumes_, false, QString());
    ASSERT_EQ(open.ReadContainer(Q(container)), 0);
    EXPECT_FALSE(open.Accept(Q(WorkPath("Docs")), QString::fromLatin1(kPassword)));
    EXPECT_EQ(user_.TakeMessages(), std::vector<int>{127});
    ExpectNothingMounted("path too long");
}

}  // namespace
