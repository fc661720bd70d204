// CDriverControl against a running driver host on a private namespace root, and the
// check of a path against the mounted-volume list.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/statvfs.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/volume/driver_control.h"
#include "platform/system/stranded_volumes.h"
#include "tests/app_volume/driver_control_host.h"
#include "tests/app_volume/scoped_environment.h"
#include "tests/app_volume/scratch_folders.h"
#include "tests/system/nimbrel_host_fixture.h"

namespace {

namespace fs = std::filesystem;

// The one password every container here is made and mounted with; MountContainerIn passes it both
// to MakeContainer and to the mount request.
constexpr char kPassword[] = "correct horse";

// Bytes still available to an unprivileged writer on the file system holding path: available
// blocks times fragment size. A failed statvfs is recorded as a test failure, and the zeroed
// struct then yields 0.
uint64_t FreeBytes(const std::string& path) {
    struct statvfs info{};
    EXPECT_EQ(statvfs(path.c_str(), &info), 0) << path;
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

// Zeroes the whole field before copying, so the text ends in a null and nothing of an earlier
// value remains; text must convert to fewer than kPathChars UTF-16 units to keep that null.
void SetWireText(char16_t (&field)[kPathChars], const std::string& text) {
    const std::u16string wide = QString::fromStdString(text).toStdU16String();
    std::fill(std::begin(field), std::end(field), u'\0');
    std::copy(wide.begin(), wide.end(), field);
}

TEST(CDriverControlWithoutDriver, OpenLeavesNoHandleAndEveryRequestFails) {
    ScratchFolder emptyRoot;
    NamespaceRootOverride rootOverride(emptyRoot.path());
    CDriverControl control;
    control.Open();
    EXPECT_FALSE(control.IsOpen());
    // Starts non-zero so the check below shows that a failed GetDeviceCount writes 0 rather than
    // leaving the value alone.
    uint16_t count = 7;
    EXPECT_FALSE(control.GetDeviceCount(&count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(control.GetFreeDeviceNumber(0), 0);
    // One entry, so an empty list afterwards shows that the failed call cleared it.
    MountedVolumeList list(1);
    EXPECT_FALSE(control.GetVolumeList(&list));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(control.UnmountVolume(1));
}

// Adds to the open-driver fixture a helper that mounts a container and registers its device with
// TrackVolume; a test that unmounts a device itself calls ForgetVolume for it.
class CDriverControlTest : public DriverControlHost {
protected:
    // Mounts a fresh container of volumeSize bytes in folder through control_, with
    // accessPath in its description; returns the device number.
    uint16_t MountContainerIn(const std::string& folder, uint64_t volumeSize, const std::string& accessPath) {
        const std::string container = folder + "/volume.kvx";
        MakeContainer(container, volumeSize, kPassword);
        // 0 is the failure value, as the driverless test shows; it is checked without stopping, so
        // the mount is still attempted.
        const uint16_t device = control_.GetFreeDeviceNumber(0);
        EXPECT_NE(device, 0);
        MOUNT_REQUEST request = ContainerMountRequest(device, container, kPassword);
        // The access path rides in the request's description; GetVolumeList reports it back, and
        // IsOutsideMountedVolumes checks paths against it.
        SetWireText(request.Volume.AccessPath, accessPath);
        EXPECT_TRUE(control_.MountVolume(request));
        TrackVolume(device);
        return device;
    }
};

TEST_F(CDriverControlTest, FreshDriverHasOnlyTheControlDeviceAndAnEmptyList) {
    uint16_t count = 0;
    ASSERT_TRUE(control_.GetDeviceCount(&count));
    // A fresh driver counts one device, the control device, before any volume is mounted.
    EXPECT_EQ(count, 1);
    MountedVolumeList list;
    EXPECT_TRUE(control_.GetVolumeList(&list));
    EXPECT_TRUE(list.empty());
}

TEST_F(CDriverControlTest, MountListUnmountAndReuseOfTheDevice) {
    const uint64_t size = 64 * kSystemMiB;
    const std::string folder = WorkPath("Docs");
    fs::create_directories(folder);
    // The container file sits in the work folder itself, while its access path is the Docs folder
    // made above.
    const uint16_t device = MountContainerIn(WorkPath(""), size, folder);
    ASSERT_NE(device, 0);

    MountedVolumeList list;
    ASSERT_TRUE(control_.GetVolumeList(&list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].DeviceNumber, device);
    EXPECT_EQ(list[0].TotalSize, size);
    EXPECT_EQ(WireText(list[0].Volume.AccessPath).toStdString(), folder);
    // The container's disk has far more room than 64 MiB: the 90% estimate stands.
    ASSERT_GT(FreeBytes(WorkPath("")), size);
    // Multiplied before dividing, so integer division drops only the final fraction of a byte.
    EXPECT_EQ(list[0].FreeSpace, size * 90 / 100);
    // A path below the access path is inside. A sibling whose name merely begins with the same
    // text ("Docs2") is outside, so the match is by whole path components.
    EXPECT_FALSE(IsOutsideMountedVolumes(QString::fromStdString(folder + "/sub"), list));
    EXPECT_TRUE(IsOutsideMountedVolumes(QString::fromStdString(folder + "2"), list));

    ASSERT_TRUE(control_.UnmountVolume(device));
    ForgetVolume(device);
    ASSERT_TRUE(control_.GetVolumeList(&list));
    EXPECT_TRUE(list.empty());
    uint16_t count = 0;
    ASSERT_TRUE(control_.GetDeviceCount(&count));
    // The device count does not shrink after an unmount, and the same idle number is offered again
    // for the next mount.
    EXPECT_GT(count, device);  // the number stays issued
    EXPECT_EQ(control_.GetFreeDeviceNumber(0), device);  // the idle device comes back
}

TEST_F(CDriverControlTest, FreeSpaceIsCappedByTheContainersDiskAndTheShortcutTarget) {
    // The 16 MiB disk holds less than the 64 MiB volume, so its free bytes, not the 90% estimate,
    // cap FreeSpace.
    ScratchTmpfs containerDisk(16 * kSystemMiB);  // room for less than the volume
    ScratchTmpfs driveRoot(4 * kSystemMiB);       // the volume's own file system, as reached
    ASSERT_TRUE(containerDisk.mounted() && driveRoot.mounted());
    const uint64_t size = 64 * kSystemMiB;
    const std::string folder = WorkPath("Gone");  // no folder: the shortcut leads on
    const uint16_t device = MountContainerIn(containerDisk.path(), size, folder);
    ASSERT_NE(device, 0);

    MountedVolumeList list;
    ASSERT_TRUE(control_.GetVolumeList(&list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].FreeSpace, FreeBytes(containerDisk.path()));

    // A symbolic link named after the access path plus ".lnk" acts as the shortcut. Once it leads
    // to driveRoot, FreeSpace becomes the smaller of the two disks' free bytes.
    ASSERT_EQ(symlink(driveRoot.path().c_str(), (folder + ".lnk").c_str()), 0);
    ASSERT_TRUE(control_.GetVolumeList(&list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].FreeSpace, std::min(FreeBytes(containerDisk.path()), FreeBytes(driveRoot.path())));
    EXPECT_FALSE(IsOutsideMountedVolumes(QString::fromStdString(driveRoot.path() + "/a"), list));
    // The access path itself is no folder, so only paths under the shortcut's target count as
    // inside.
    EXPECT_TRUE(IsOutsideMountedVolumes(QString::fromStdString(folder + "/a"), list));
}

// The host killed under an open client, then started again: the client notices, the
// volume's file system is still mounted and found from the mount table alone, and the
// client reaches the new host without being made anew.
TEST_F(CDriverControlTest, ReconnectFollowsTheHostThroughAKillAndARestart) {
    const uint64_t size = 64 * kSystemMiB;
    const std::string folder = WorkPath("Docs");
    const uint16_t device = MountContainerIn(WorkPath(""), size, folder);
    ASSERT_NE(device, 0);
    // An empty result means no loop device appeared for the volume.
    const std::string loop = WaitForLoop(device);
    ASSERT_FALSE(loop.empty());
    ASSERT_NO_FATAL_FAILURE(MakeExt4(loop));
    ASSERT_NO_FATAL_FAILURE(MountExt4(loop, folder));
    // A drive root under the namespace root's drives folder. Binding the volume's folder there
    // gives the volume a second mount point, reached as drive T.
    const std::string driveRoot = root() + "/drives/T";
    fs::create_directories(driveRoot);
    ASSERT_EQ(mount(folder.c_str(), driveRoot.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    ForgetFileSystem(folder);  // the host's to take away, with the volume
    EXPECT_TRUE(control_.Reconnect());
    // While the host lives, FindStrandedVolumes still reports the volume, since it works from the
    // mount table alone.
    EXPECT_TRUE(FindStrandedVolumes(root()).size() == 1) << "a live volume is found the same way";

    ASSERT_NO_FATAL_FAILURE(KillHost());
    // After the kill, Reconnect fails and leaves the control closed, so each request below fails
    // as in the driverless test.
    EXPECT_FALSE(control_.Reconnect());
    EXPECT_FALSE(control_.IsOpen());
    MountedVolumeList list;
    EXPECT_FALSE(control_.GetVolumeList(&list));
    EXPECT_EQ(control_.GetFreeDeviceNumber(0), 0);
    const std::vector<StrandedVolume> stranded = FindStrandedVolumes(root());
    ASSERT_EQ(stranded.size(), 1u);
    EXPECT_EQ(stranded[0].deviceNumber, device);
    EXPECT_EQ(stranded[0].size, size);
    EXPECT_FALSE(stranded[0].readOnly);
    // Both mount points of the loop device are listed, folder before drive root.
    EXPECT_EQ(stranded[0].mountPoints, (std::vector<std::string>{folder, driveRoot}));
    // Only a mount point directly under the root's drives folder maps to a letter; any other path
    // gives 0.
    EXPECT_EQ(DriveRootLetter(root(), driveRoot), 'T');
    EXPECT_EQ(DriveRootLetter(root(), folder), 0);

    ASSERT_NO_FATAL_FAILURE(StartHost());
    // The same object reaches the restarted host without being made anew.
    EXPECT_TRUE(control_.Reconnect());
    ASSERT_TRUE(control_.GetVolumeList(&list));
    EXPECT_TRUE(list.empty()) << "the new host serves nothing yet";
    EXPECT_TRUE(FindStrandedVolumes(root()).empty()) << "the new host took the dead mounts away";
    fs::create_directories(WorkPath("again"));
    // Reusing folder as the access path works because the new host took the stranded mounts off
    // it.
    const uint16_t again = MountContainerIn(WorkPath("again"), size, folder);
    EXPECT_NE(again, 0) << "the client mounts through the new host";
}

// The places a path is checked against, with rows made by hand.
TEST(IsOutsideMountedVolumes, ChecksEachRowsPlace) {
    ScratchFolder scratch;
    NamespaceRootOverride rootOverride(scratch.path());
    const std::string docs = scratch.path() + "/Docs";
    const std::string drive = scratch.path() + "/drives/T";
    fs::create_directories(docs);
    fs::create_directories(drive);
    // The shortcut for row 1's access path "Away" leads to the drive root, so paths under drive
    // match that row too.
    ASSERT_EQ(symlink(drive.c_str(), (scratch.path() + "/Away.lnk").c_str()), 0);

    MountedVolumeList list(4);
    // Zeroed so that every field not set below, DeviceBacked included, is 0 and every access path
    // is empty.
    std::memset(list.data(), 0, list.size() * sizeof(MOUNTED_VOLUME));
    SetWireText(list[0].Volume.AccessPath, docs);                              // a folder
    SetWireText(list[1].Volume.AccessPath, scratch.path() + "/Away");          // via shortcut
    SetWireText(list[2].Volume.AccessPath, scratch.path() + "/NoShortcut");    // unresolvable
    // With DeviceBacked set, the row is matched by its letter: paths under root/drives/T count as
    // inside.
    list[3].Volume.DeviceBacked = 1;                                           // a device volume
    list[3].Volume.AccessLetter = 'T';

    // "Away/x" and "NoShortcut/x" are outside because neither access path exists as a folder; only
    // a shortcut's target counts, and "NoShortcut" has none.
    const std::pair<std::string, bool> cases[] = {
        {docs + "/a", false},
        {docs, false},
        {docs + "2", true},
        {drive + "/x", false},  // on the device volume and on the shortcut's target
        {scratch.path() + "/NoShortcut/x", true},
        {scratch.path() + "/Away/x", true},
        {"/", true},
    };
    for (const auto& [path, outside] : cases) {
        EXPECT_EQ(IsOutsideMountedVolumes(QString::fromStdString(path), list), outside) << path;
    }
    // With no rows, every path is outside.
    EXPECT_TRUE(IsOutsideMountedVolumes(QString::fromStdString(docs), {}));
}

}  // namespace
