// Encrypting a partition and mounting it again against a running driver host, on a
// sparse 10 GiB disk image with two partitions attached as a loop device: the header, the
// volume behind it, NTFS on it, the neighbour partition untouched; the damaged-record
// refusal; the partitions never written (whole disk, the system's, a served volume's, a
// stack member's); a mounted file system taken off first or, when busy, nothing written;
// and the undo path of every failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/unmounting.h"
#include "app/volume/driver_control.h"
#include "app/volume/partition_names.h"
#include "app/volume/partition_usage.h"
#include "app/workflows/common/format_with_retries.h"
#include "app/workflows/device/free_letters.h"
#include "app/workflows/device/lock_volume_create.h"
#include "app/workflows/device/lock_volume_open.h"
#include "app/workflows/device/partition_refusals.h"
#include "formats/header.h"
#include "formats/layout.h"
#include "formats/volume_info_record.h"
#include "platform/system/block_device_users.h"
#include "platform/system/dos_devices.h"
#include "platform/system/drive_roots.h"
#include "platform/system/volume_lock.h"
#include "res/string_table.h"
#include "tests/app_volume/partitioned_loop_disk.h"
#include "tests/app_volume/scoped_environment.h"
#include "tests/app_volume/scratch_folders.h"
#include "tests/app_workflows/folder_tree.h"
#include "tests/app_workflows/recording_user.h"
#include "tests/system/path_holder.h"
#include "tests/system/nimbrel_host_fixture.h"
#include "tests/system/system_probes.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kDiskSize = 10240 * kMiB;
constexpr char kPassword[] = "device password";
constexpr char kHint[] = "the usual one";
constexpr char kMarker[] = "PLAINTEXT-MARKER-on-the-device";

// Partition 1 small, partition 2 the rest of the 10 GiB.
const std::vector<PartitionLayout> kTwoPartitions = {{1, 1 * kMiB, 16 * kMiB, false},
                                                     {2, 17 * kMiB, kDiskSize - 18 * kMiB, false}};

PASSWORD_KEY KeyOf(const char* password) {
    PASSWORD_KEY key{};
    EXPECT_EQ(MakePasswordKey(password, &key), PasswordKeyResult::Ok);
    return key;
}

std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t length) {
    std::vector<uint8_t> bytes(length);
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    EXPECT_TRUE(in.good()) << path << " at " << offset;
    return bytes;
}

// Whether needle occurs in the file's bytes [offset, offset + length), reading only the
// ranges that hold data (the image is sparse).
bool RangeContains(const std::string& path, uint64_t offset, uint64_t length, const std::string& needle) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    const off_t end = static_cast<off_t>(offset + length);
    bool found = false;
    off_t data = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    while (!found && data >= 0 && data < end) {
        const off_t hole = std::min(lseek(fd, data, SEEK_HOLE), end);
        std::vector<char> bytes(static_cast<size_t>(hole - data));
        EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), data), static_cast<ssize_t>(bytes.size()));
        found = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
        data = lseek(fd, hole, SEEK_DATA);
    }
    close(fd);
    return found;
}

class LockVolumeTest : public NimbrelHostFixture {
protected:
    void SetUp() override {
        NimbrelHostFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* program : {"sfdisk", "losetup", "partx", "mkfs.ext4", "mkntfs", "ntfs-3g"}) {
            if (FindProgram(program).empty()) GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it)";
        }
        ASSERT_FALSE(scratch_.path().empty());
        rootOverride_ = std::make_unique<NamespaceRootOverride>(root());
        noImplicitLetters_ = std::make_unique<ScopedEnvironment>("TESSALINE_IMPLICIT_LETTERS", "0");
        driver_.Open();
        ASSERT_TRUE(driver_.IsOpen());
    }
    void TearDown() override {
        if (driver_.IsOpen()) {
            MountedVolumeList list;
            if (driver_.GetVolumeList(&list)) {
                RecordingUser quiet;
                UnmountAll(ArrangeVolumeRows(list), driver_, quiet);
            }
        }
        driver_.Close();
        NimbrelHostFixture::TearDown();
    }

    // The 10 GiB image with partition 1 full of a pattern, attached.
    void AttachDisk(const std::function<void(std::fstream&)>& prepare = {}) {
        image_ = scratch_.path() + "/disk.img";
        disk_.Attach(image_, kDiskSize, kTwoPartitions, [&](std::fstream& image) {
            std::vector<char> pattern(kTwoPartitions[0].length);
            for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 131 + 7);
            image.seekp(static_cast<std::streamoff>(kTwoPartitions[0].start));
            image.write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
            if (prepare) prepare(image);
        });
    }

    std::vector<uint8_t> PartitionBytes(uint32_t number, uint64_t length) {
        return ReadBytes(image_, kTwoPartitions[number - 1].start, length);
    }
    std::vector<uint8_t> HeaderOf(uint32_t number) { return PartitionBytes(number, kDeviceHeaderSize); }

    // The partition's row of the disk list, as the device dialogs get it.
    DISK_PARTITION_ENTRY Row(uint32_t number) { return RowOf(disk_, number); }
    DISK_PARTITION_ENTRY RowOf(const PartitionedLoopDisk& disk, uint32_t number) {
        DiskPartitionList list;
        EXPECT_TRUE(driver_.EnumerateDisks(&list));
        for (const DISK_PARTITION_ENTRY& row : list) {
            if (DevicePathText(row) == disk.PartitionName(number)) return row;
        }
        ADD_FAILURE() << "partition " << number << " of " << disk.path() << " is not listed";
        return {};
    }

    // Another disk with the same layout as ours, its image in the scratch folder.
    std::unique_ptr<PartitionedLoopDisk> AttachOtherDisk(const std::string& name, uint64_t size = kDiskSize,
                                                         const std::vector<PartitionLayout>& layout = kTwoPartitions) {
        auto other = std::make_unique<PartitionedLoopDisk>();
        other->Attach(scratch_.path() + "/" + name, size, layout);
        return other;
    }

    // Encrypts the partition of a row as the device dialogs hand it over: named as it
    // was listed, held to what it was then.
    int EncryptChosen(RecordingUser& user, const DISK_PARTITION_ENTRY& row, uint8_t accessLetter) {
        CLockVolumeCreate procedure(driver_, user, false);
        procedure.SetParameters(row.DriveLetter, accessLetter, row.Size, QString::fromStdU16String(DevicePathText(row)),
                                KeyOf(kPassword), 1, QString::fromUtf8(kHint));
        procedure.SetChosenPartition(row.Details.identity, PartitionDisplayName(row));
        return procedure.EncryptDevice();
    }

    QString PathOf(uint32_t number) { return QString::fromStdU16String(disk_.PartitionName(number)); }

    int Encrypt(RecordingUser& user, uint8_t ownLetter, const QString& devicePath, uint64_t length,
                uint8_t accessLetter) {
        CLockVolumeCreate procedure(driver_, user, false);
        procedure.SetParameters(ownLetter, accessLetter, length, devicePath, KeyOf(kPassword), 1,
                                QString::fromUtf8(kHint));
        return procedure.EncryptDevice();
    }
    int EncryptPartition(RecordingUser& user, uint32_t number, uint8_t accessLetter) {
        const DISK_PARTITION_ENTRY row = Row(number);
        return Encrypt(user, row.DriveLetter, PathOf(number), row.Size, accessLetter);
    }

    // Every drive letter of the root with its target.
    std::map<std::string, std::string> DosDevices() const {
        std::map<std::string, std::string> names;
        std::error_code failure;
        for (fs::directory_iterator it(root() + "/dosdevices", failure), end; !failure && it != end;
             it.increment(failure)) {
            const std::string name = it->path().filename().string();
            if (name.size() == 2 && name[1] == ':') names[name] = fs::read_symlink(it->path()).string();
        }
        return names;
    }

    MountedVolumeList Volumes() {
        MountedVolumeList list;
        EXPECT_TRUE(driver_.GetVolumeList(&list));
        return list;
    }

    // After a failure: nothing mounted, no letter left.
    void ExpectNothingLeft() {
        EXPECT_TRUE(Volumes().empty());
        EXPECT_TRUE(DosDevices().empty());
    }

    std::string DriveRoot(uint8_t letter) {
        std::string path;
        EXPECT_TRUE(DriveRootPath(root(), static_cast<char>(letter), true, &path)) << letter;
        return path;
    }

    ScratchFolder scratch_;
    std::string image_;
    PartitionedLoopDisk disk_;  // after the scratch folder: detached before the image goes
    CDriverControl driver_;
    std::unique_ptr<NamespaceRootOverride> rootOverride_;
    std::unique_ptr<ScopedEnvironment> noImplicitLetters_;
};

TEST_F(LockVolumeTest, EncryptsPartitionTwoMountsItAgainAndLeavesPartitionOneAlone) {
    ASSERT_NO_FATAL_FAILURE(AttachDisk());
    const std::vector<uint8_t> firstBefore = PartitionBytes(1, kTwoPartitions[0].length);
    const DISK_PARTITION_ENTRY row = Row(2);
    ASSERT_EQ(row.Size, kTwoPartitions[1].length);
    ASSERT_EQ(row.System, 0);
    const QStringList letters = FillFreeLetters(driver_);
    ASSERT_FALSE(letters.isEmpty());
    const uint8_t access = GetAccessLetter(letters.front());
    ASSERT_EQ(access, 'C');  // no letter is in use in this root

    // When formatting starts, the header's temporary letter from T is gone.
    RecordingUser user;
    std::map<std::string, std::string> lettersWhileFormatting;
    user.onProgress = [&](const QString& status, int percent) {
        if (percent == 24 && status == QStringLiteral("格式化设备...")) lettersWhileFormatting = DosDevices();
    };
    // Asked for by an ordinary user behind pkexec: the new drive's top folder is theirs.
    const uid_t asker = 65534;
    const ScopedEnvironment askedThroughPkexec("PKEXEC_UID", std::to_string(asker));
    ASSERT_EQ(Encrypt(user, row.DriveLetter, PathOf(2), row.Size, access), IDOK)
        << (user.messages.empty() ? 0 : user.messages.front());
    EXPECT_TRUE(user.messages.empty());
    EXPECT_TRUE(user.texts.empty());
    EXPECT_EQ(lettersWhileFormatting, (std::map<std::string, std::string>{{"c:", "\\Device\\Nimbrel\\Disk1"}}));

    // Progress: writing the header 1-20, formatting from 24 (the formatter's own reports
    // within 10-95), then 80, 88, 96 and four times 100.
    const std::vector<int>& percents = user.percents;
    ASSERT_GE(percents.size(), 12u);
    EXPECT_EQ(std::vector<int>(percents.begin(), percents.begin() + 5), (std::vector<int>{1, 8, 12, 20, 24}));
    EXPECT_EQ(std::vector<int>(percents.end() - 7, percents.end()), (std::vector<int>{80, 88, 96, 100, 100, 100, 100}));
    for (size_t i = 5; i + 7 < percents.size(); ++i) {
        EXPECT_GE(percents[i], 10);
        EXPECT_LE(percents[i], 95);
    }
    EXPECT_EQ(user.waits, (std::vector<int>{1000, 1000, 500, 500, 500, 500}));

    // The record keeps the partition's whole length; the volume is 64 KiB smaller.
    VOLUME_INFO_BODY body{};
    ASSERT_EQ(ReadVolumeInfoRecord(HeaderOf(2).data(), &body), kVolumeInfoValid);
    EXPECT_EQ(body.VolumeSize, kTwoPartitions[1].length);
    EXPECT_EQ(body.ChunkSize, 0);
    EXPECT_EQ(QString::fromStdU16String(std::u16string(body.Path)), PathOf(2));
    EXPECT_EQ(QString::fromStdU16String(std::u16string(body.Hint)), QString::fromUtf8(kHint));
    const MountedVolumeList volumes = Volumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].Volume.DeviceBacked, 1);
    const int64_t served_size = volumes[0].Volume.VolumeSize;  // a copy: the wire struct is packed
    EXPECT_EQ(served_size, static_cast<int64_t>(kTwoPartitions[1].length - kDeviceHeaderSize));
    EXPECT_EQ(volumes[0].Volume.AccessLetter, 'C');
    EXPECT_EQ(volumes[0].Volume.OwnLetter, 0);
    const std::string loop = WaitForLoop(volumes[0].DeviceNumber);
    EXPECT_EQ(BlockDeviceBytes(loop), kTwoPartitions[1].length - kDeviceHeaderSize);
    EXPECT_EQ(ProbeFileSystemType(loop), "ntfs");

    // While served, the partition is the driver's alone: nothing else can claim it.
    const int claim = open(disk_.PartitionDevice(2).c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    EXPECT_LT(claim, 0);
    if (claim >= 0) close(claim);

    struct stat top{};
    ASSERT_EQ(stat(DriveRoot('C').c_str(), &top), 0);
    EXPECT_EQ(top.st_uid, asker);

    // Files written on the drive root and read back after a remount.
    const std::string data = DriveRoot('C') + "/data";
    fs::create_directories(data + "/文档");
    std::ofstream(data + "/文档/说明.txt") << kMarker << " 中文内容\n";
    WritePatternFile(data + "/large.bin", 8u << 20, 3);
    std::ofstream(data + "/large.bin", std::ios::app) << kMarker;
    const FolderTree files = SnapshotTree(data);

    RecordingUser quiet;
    ASSERT_EQ(UnmountAll(ArrangeVolumeRows(Volumes()), driver_, quiet), 1);
    ExpectNothingLeft();
    EXPECT_FALSE(RangeContains(image_, kTwoPartitions[1].start, kTwoPartitions[1].length, kMarker));
    EXPECT_EQ(PartitionBytes(1, kTwoPartitions[0].length), firstBefore);

    // Mounted again: listed as encrypted, the record read through a temporary letter that
    // is gone again, a wrong password refused, the right one (with spaces) taken.
    const DISK_PARTITION_ENTRY encrypted = Row(2);
    EXPECT_EQ(encrypted.Encrypted, 1);
    RecordingUser mountUser;
    CLockVolumeOpen open(driver_, mountUser, false);
    open.SetPartition(encrypted.DriveLetter, PathOf(2), encrypted.Size);
    ASSERT_TRUE(open.LoadRecord());
    EXPECT_TRUE(DosDevices().empty());
    EXPECT_EQ(open.Hint(), QString::fromUtf8(kHint));
    EXPECT_FALSE(open.Accept('D', QStringLiteral("not the password")));
    EXPECT_EQ(mountUser.TakeMessages(), std::vector<int>{kStringWrongPassword});
    EXPECT_TRUE(Volumes().empty());
    ASSERT_TRUE(open.Accept('D', QStringLiteral("  ") + QString::fromUtf8(kPassword) + QStringLiteral(" ")));
    EXPECT_TRUE(mountUser.messages.empty());
    EXPECT_EQ(SnapshotTree(DriveRoot('D') + "/data"), files);
    EXPECT_EQ(PartitionBytes(1, kTwoPartitions[0].length), firstBefore);
    ASSERT_EQ(stat(DriveRoot('D').c_str(), &top), 0);
    EXPECT_EQ(top.st_uid, asker);  // kept by the file system itself
}

TEST_F(LockVolumeTest, ARecordThatIsDamagedOrMadeForAnotherLengthIsRefused) {
    PASSWORD_KEY key = KeyOf(kPassword);
    // Partition 2 as it is after the partition was resized: its record keeps the length
    // the partition had when it was encrypted.
    ASSERT_NO_FATAL_FAILURE(AttachDisk([&](std::fstream& image) {
        const std::vector<uint8_t> header = BuildDeviceHeader(key, kTwoPartitions[1].length + kMiB,
                                                              u"\\Device\\Harddisk9\\Partition2", 1, u"hint");
        image.seekp(static_cast<std::streamoff>(kTwoPartitions[1].start));
        image.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    }));
    struct Case {
        const char* what;
        uint64_t length;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"resized", kTwoPartitions[1].length, [] {}},
        {"a bit flipped in the record", kTwoPartitions[1].length + kMiB, [&] {
             std::fstream image(image_, std::ios::in | std::ios::out | std::ios::binary);
             image.seekp(static_cast<std::streamoff>(kTwoPartitions[1].start + kRecordOffset + 100));
             image.put('\x01');
         }},
        {"no record", kTwoPartitions[1].length, [&] {
             std::fstream image(image_, std::ios::in | std::ios::out | std::ios::binary);
             image.seekp(static_cast<std::streamoff>(kTwoPartitions[1].start + kRecordOffset));
             image.write("\0\0\0\0", 4);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        RecordingUser user;
        CLockVolumeOpen open(driver_, user, false);
        open.SetPartition(0, PathOf(2), c.length);
        EXPECT_FALSE(open.LoadRecord());
        EXPECT_EQ(user.texts, std::vector<QString>{QStringLiteral("设备 %1 动态加密信息被损坏").arg(PathOf(2))});
        EXPECT_FALSE(open.Accept('D', QString::fromUtf8(kPassword))) << "nothing read, nothing mounted";
        ExpectNothingLeft();
    }
}

TEST_F(LockVolumeTest, AMountedFileSystemIsTakenOffFirstAndABusyOneStopsBeforeAnythingIsWritten) {
    ASSERT_NO_FATAL_FAILURE(AttachDisk());
    const std::string mountPoint = scratch_.path() + "/mnt";
    const std::string bound = scratch_.path() + "/bound";
    ScopedExt4Mount mounted(disk_.PartitionDevice(2), mountPoint);
    ASSERT_TRUE(mounted.mounted());
    fs::create_directories(bound);
    ASSERT_EQ(mount(mountPoint.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0);
    const std::vector<uint8_t> headerBefore = HeaderOf(2);

    {
        std::ofstream(mountPoint + "/open file") << "in use";
        PathHolder writer(PathUse::OpenFile, mountPoint + "/open file", "busy-writer");  // holds the file system
        ASSERT_TRUE(writer.held());
        RecordingUser user;
        EXPECT_EQ(EncryptPartition(user, 2, 'C'), IDCANCEL);
        ASSERT_EQ(user.texts.size(), 1u);
        EXPECT_TRUE(user.texts[0].startsWith(LoadResString(kStringVolumeInUse)));
        EXPECT_TRUE(user.texts[0].contains(QString::fromStdString(mountPoint)));
        // The program that holds it, named with the file it holds.
        EXPECT_TRUE(user.texts[0].contains(
            QStringLiteral("\n  busy-writer (%1)  %2/open file").arg(writer.pid()).arg(QString::fromStdString(mountPoint))))
            << user.texts[0].toStdString();
        EXPECT_EQ(MountPointsOfBlockDevice(disk_.PartitionDevice(2)), (std::vector<std::string>{mountPoint, bound}));
        EXPECT_EQ(HeaderOf(2), headerBefore);
        ExpectNothingLeft();
    }

    RecordingUser user;
    ASSERT_EQ(EncryptPartition(user, 2, 'C'), IDOK) << (user.texts.empty() ? "" : user.texts[0].toStdString());
    EXPECT_TRUE(MountPointsOfBlockDevice(disk_.PartitionDevice(2)).empty());
    VOLUME_INFO_BODY body{};
    EXPECT_EQ(ReadVolumeInfoRecord(HeaderOf(2).data(), &body), kVolumeInfoValid);
}

TEST_F(LockVolumeTest, PartitionsTheSystemOrAServedVolumeStandsOnAreNeverWritten) {
    ASSERT_NO_FATAL_FAILURE(AttachDisk());
    // Partition 1 holds a container the driver serves; partition 2 is mounted below /run
    // (a tmpfs of this test's own namespace), where the installation's file systems are.
    const std::string first = scratch_.path() + "/first";
    ScopedExt4Mount holdingContainer(disk_.PartitionDevice(1), first);
    ASSERT_TRUE(holdingContainer.mounted());
    ASSERT_NO_FATAL_FAILURE(MakeContainer(first + "/data.kvx", 64 * kMiB, "container password"));
    uint16_t device = 0;
    ASSERT_EQ(MountContainer(first + "/data.kvx", "container password", &device), STATUS_SUCCESS);
    ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0);
    struct Detach {
        ~Detach() { umount2("/run", MNT_DETACH); }
    } detachRun;
    ScopedExt4Mount system(disk_.PartitionDevice(2), "/run/service-data");
    ASSERT_TRUE(system.mounted());

    struct Case {
        QString devicePath;
        uint64_t length;
        PartitionUse use;
        uint64_t offset;  // of what must stay unwritten in the image
    };
    const Case cases[] = {
        {QString::fromStdU16String(disk_.PartitionName(0)), kDiskSize, PartitionUse::WholeDisk, 0},
        {PathOf(1), kTwoPartitions[0].length, PartitionUse::HoldsMountedVolume, kTwoPartitions[0].start},
        {PathOf(2), kTwoPartitions[1].length, PartitionUse::RunningSystem, kTwoPartitions[1].start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devicePath.toStdString());
        const std::vector<uint8_t> before = ReadBytes(image_, c.offset, kDeviceHeaderSize);
        RecordingUser user;
        EXPECT_EQ(Encrypt(user, 0, c.devicePath, c.length, 'C'), IDCANCEL);
        EXPECT_EQ(user.texts, std::vector<QString>{PartitionRefusalText(c.use, c.devicePath)});
        EXPECT_EQ(ReadBytes(image_, c.offset, kDeviceHeaderSize), before);
        EXPECT_EQ(Volumes().size(), 1u) << "only the container";
        EXPECT_TRUE(DosDevices().empty());
    }
    // Neither is offered.
    EXPECT_EQ(Row(1).System, 1);
    EXPECT_EQ(Row(2).System, 1);

    // The machine's own root file system is never free to encrypt, whether it lies on a
    // partition or on a whole disk (only asked, never tried).
    for (const MountEntry& entry : ReadMountTable()) {
        if (entry.mountPoint == "/" && MountedBlockDevice(entry) != 0) {
            EXPECT_NE(PartitionUsage(root(), Volumes()).Of(MountedBlockDevice(entry)), PartitionUse::Free);
        }
    }
    UnmountVolume(device);
}

TEST_F(LockVolumeTest, AStackedPartitionIsNeverWritten) {
    if (FindProgram("dmsetup").empty() || RunProgram({"dmsetup", "version"}).exitStatus != 0) {
        GTEST_SKIP() << "no device mapper here (covered with a sysfs tree in BlockDeviceUsersTest)";
    }
    ASSERT_NO_FATAL_FAILURE(AttachDisk());
    const std::string name = "tessaline-test-" + std::to_string(getpid());
    const std::string table =
        "0 " + std::to_string(kTwoPartitions[1].length / 512) + " linear " + disk_.PartitionDevice(2) + " 0";
    ASSERT_EQ(RunProgram({"dmsetup", "create", name, "--table", table}).exitStatus, 0);
    struct Remove {
        std::string name;
        ~Remove() { RunProgram({"dmsetup", "remove", name}); }
    } remove{name};
    const std::vector<uint8_t> before = HeaderOf(2);
    RecordingUser user;
    EXPECT_EQ(EncryptPartition(user, 2, 'C'), IDCANCEL);
    EXPECT_EQ(user.texts, std::vector<QString>{PartitionRefusalText(PartitionUse::StackMember, PathOf(2))});
    EXPECT_EQ(HeaderOf(2), before);
    EXPECT_EQ(Row(2).System, 1);
    ExpectNothingLeft();
}

TEST_F(LockVolumeTest, EveryFailureAfterTheHeaderIsUndone) {
    ASSERT_NO_FATAL_FAILURE(AttachDisk());
    std::unique_ptr<ScopedEnvironment> failingFormatter;
    int held = -1;
    auto release = [&](int) {
        if (held >= 0) close(held);
        held = -1;
    };
    struct Case {
        const char* what;
        int message;  // 0: a text said of the device instead
        std::function<void(RecordingUser&)> arrange;
    };
    bool hostKilled = false;
    const Case cases[] = {
        // No host to reconnect to: the control finds none when it asks for a device.
        {"no device from the driver", kStringNoDevice,
         [&](RecordingUser& user) {
             user.onProgress = [&](const QString&, int percent) {
                 if (percent == 20 && !hostKilled) {
                     KillHost();
                     hostKilled = true;
                 }
             };
         }},
        {"the partition claimed elsewhere when the driver opens it", kStringMountFailed,
         [&](RecordingUser& user) {
             user.onProgress = [&](const QString&, int percent) {
                 if (percent == 20 && held < 0) held = open(disk_.PartitionDevice(2).c_str(), O_RDONLY | O_EXCL);
             };
             user.onMessage = release;
         }},
        {"the access letter answers for another volume", kStringNoDriveLetter,
         [&](RecordingUser&) {
             ASSERT_EQ(DefineDosDevice(root(), DDD_RAW_TARGET_PATH, u"C:", disk_.PartitionName(1)),
                       DosDeviceResult::Ok);
         }},
        {"every format attempt refused", 0,
         [&](RecordingUser&) {
             // The formatter found first on the PATH refuses every volume.
             const std::string tools = scratch_.path() + "/tools";
             fs::create_directories(tools);
             std::ofstream(tools + "/mkntfs") << "#!/bin/sh\necho refused >&2\nexit 1\n";
             fs::permissions(tools + "/mkntfs", fs::perms::owner_all);
             failingFormatter = std::make_unique<ScopedEnvironment>("PATH", tools + ":" + getenv("PATH"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingUser user;
        ASSERT_NO_FATAL_FAILURE(c.arrange(user));
        const std::map<std::string, std::string> lettersBefore = DosDevices();
        EXPECT_EQ(EncryptPartition(user, 2, 'C'), IDCANCEL);
        if (c.message != 0) {
            EXPECT_EQ(user.messages, std::vector<int>{c.message});
        } else {
            EXPECT_TRUE(user.messages.empty());
            EXPECT_EQ(user.texts, std::vector<QString>{DeviceFormatFailedText(PathOf(2))});
        }
        if (std::exchange(hostKilled, false)) {
            ASSERT_NO_FATAL_FAILURE(StartHost());
        }
        if (!driver_.IsOpen()) driver_.Open();
        EXPECT_TRUE(Volumes().empty());
        EXPECT_EQ(DosDevices(), lettersBefore) << "only letters that were there before";
        // The header was written before the failure and stays, as the user was warned.
        VOLUME_INFO_BODY body{};
        EXPECT_EQ(ReadVolumeInfoRecord(HeaderOf(2).data(), &body), kVolumeInfoValid);
        release(0);
        failingFormatter.reset();
        DefineDosDevice(root(), DDD_REMOVE_DEFINITION, u"C:", u"");
    }
}

// Disk numbers follow the disks attached. A disk attached after the choice and one
// detached before the procedure (which, numbered by order alone, moved ours down and put
// the new one, with a partition of the same size, under the name chosen) change nothing:
// the partition chosen is encrypted, and the other disks get no byte.
TEST_F(LockVolumeTest, OtherDisksComingAndGoingBetweenTheChoiceAndTheProcedureGetNothing) {
    std::unique_ptr<PartitionedLoopDisk> earlier = AttachOtherDisk("earlier.img");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(AttachDisk());
    const DISK_PARTITION_ENTRY chosen = Row(2);
    ASSERT_TRUE(chosen.Details.identity.known());
    EXPECT_EQ(chosen.Details.blockDevice, disk_.PartitionDevice(2));

    // A disk attached after ours, then the one before ours detached (the loop device it
    // frees stays free, so nothing takes its place in the order).
    std::unique_ptr<PartitionedLoopDisk> later = AttachOtherDisk("later.img");
    ASSERT_FALSE(HasFatalFailure());
    earlier.reset();
    EXPECT_EQ(disk_.PartitionName(2), DevicePathText(chosen)) << "our disk kept its number";

    RecordingUser user;
    ASSERT_EQ(EncryptChosen(user, chosen, 'C'), IDOK) << (user.texts.empty() ? "" : user.texts[0].toStdString());
    VOLUME_INFO_BODY body{};
    EXPECT_EQ(ReadVolumeInfoRecord(HeaderOf(2).data(), &body), kVolumeInfoValid);
    const std::vector<uint8_t> zeros(kDeviceHeaderSize, 0);
    for (const char* other : {"earlier.img", "later.img"}) {
        SCOPED_TRACE(other);
        const std::string image = scratch_.path() + "/" + other;
        EXPECT_EQ(ReadBytes(image, kTwoPartitions[0].start, kDeviceHeaderSize), zeros);
        EXPECT_EQ(ReadBytes(image, kTwoPartitions[1].start, kDeviceHeaderSize), zeros);
    }
}

// When the name chosen leads to another partition by the time of the procedure (the
// disk chosen went and another took its number, or the partition is another), the run
// is refused before anything is written, and so is the mount.
TEST_F(LockVolumeTest, ANameThatLeadsElsewhereNowIsRefusedWithNothingWritten) {
    ASSERT_NO_FATAL_FAILURE(AttachDisk());
    const DISK_PARTITION_ENTRY chosen = Row(2);
    ASSERT_TRUE(chosen.Details.identity.known());
    const std::vector<uint8_t> before = HeaderOf(2);

    // The same name, held to what another partition is (here: another start).
    {
        DISK_PARTITION_ENTRY other = chosen;
        other.Details.identity.start += 512;
        RecordingUser user;
        EXPECT_EQ(EncryptChosen(user, other, 'C'), IDCANCEL);
        EXPECT_EQ(user.texts, std::vector<QString>{PartitionMovedText(PartitionDisplayName(other), false)});
        EXPECT_TRUE(user.messages.empty());
        EXPECT_EQ(HeaderOf(2), before);
        ExpectNothingLeft();

        RecordingUser mountUser;
        CLockVolumeOpen open(driver_, mountUser, false);
        open.SetPartition(0, PathOf(2), other.Size);
        open.SetChosenPartition(other.Details.identity, PartitionDisplayName(other));
        EXPECT_FALSE(open.LoadRecord());
        EXPECT_EQ(mountUser.texts, std::vector<QString>{PartitionMovedText(PartitionDisplayName(other), true)});
        ExpectNothingLeft();
    }

    // The disk chosen goes; another with the same layout comes, most likely under its
    // number. Whatever the name leads to now, nothing is written there.
    disk_.Detach();
    std::unique_ptr<PartitionedLoopDisk> replacement = AttachOtherDisk("replacement.img");
    ASSERT_FALSE(HasFatalFailure());
    RecordingUser user;
    EXPECT_EQ(EncryptChosen(user, chosen, 'C'), IDCANCEL);
    EXPECT_EQ(user.texts, std::vector<QString>{PartitionMovedText(PartitionDisplayName(chosen), false)});
    const std::vector<uint8_t> zeros(kDeviceHeaderSize, 0);
    EXPECT_EQ(ReadBytes(scratch_.path() + "/replacement.img", kTwoPartitions[1].start, kDeviceHeaderSize), zeros);
    EXPECT_EQ(HeaderOf(2), before);
    ExpectNothingLeft();
}

// A partition of a freshly attached disk, encrypted twenty times in a row while other
// loop devices come and go on the machine (as they did when a run once stopped at 1%):
// every run succeeds.
TEST_F(LockVolumeTest, EncryptsAPartitionOfAFreshlyAttachedDiskTwentyTimesInARow) {
    constexpr uint64_t kSmallDisk = 256 * kMiB;
    const std::vector<PartitionLayout> layout = {{1, 1 * kMiB, 16 * kMiB, false},
                                                 {2, 17 * kMiB, kSmallDisk - 18 * kMiB, false}};
    const std::string churnImage = scratch_.path() + "/churn.img";
    std::ofstream(churnImage).close();
    fs::resize_file(churnImage, 8 * kMiB);
    std::atomic<bool> stop{false};
    std::atomic<int> churned{0};
    std::thread churn([&] {
        while (!stop) {
            TestLoopDevice other;  // detached again at the end of each round
            std::string error;
            if (other.Attach(churnImage, false, false, &error)) ++churned;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join() {
            stop = true;
            thread.join();
        }
    } join{stop, churn};

    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        std::unique_ptr<PartitionedLoopDisk> fresh = AttachOtherDisk("fresh.img", kSmallDisk, layout);
        ASSERT_FALSE(HasFatalFailure());
        const DISK_PARTITION_ENTRY chosen = RowOf(*fresh, 2);
        ASSERT_EQ(chosen.Size, layout[1].length);
        RecordingUser user;
        ASSERT_EQ(EncryptChosen(user, chosen, 'C'), IDOK)
            << (user.texts.empty() ? std::to_string(user.messages.empty() ? 0 : user.messages[0])
                                   : user.texts[0].toStdString())
            << " at " << (user.percents.empty() ? 0 : user.percents.back()) << "%";
        RecordingUser quiet;
        ASSERT_EQ(UnmountAll(ArrangeVolumeRows(Volumes()), driver_, quiet), 1);
        ExpectNothingLeft();
        fresh.reset();
        fs::remove(scratch_.path() + "/fresh.img");
    }
    EXPECT_GT(churned.load(), 0) << "other loop devices came and went meanwhile";
}

}  // namespace
