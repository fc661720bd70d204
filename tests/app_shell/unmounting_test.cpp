// Unmounting: the main window's row order, the dismount wait's budget, which
// file-manager windows are asked to close, and whole unmounts of real volumes served
// by a driver host on a private root (on a mount point folder, on a drive letter with a
// shortcut, busy with an open file).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/unmounting.h"
#include "app/volume/driver_control.h"
#include "app/volume/volume_places.h"
#include "platform/posix/unique_fd.h"
#include "platform/system/drive_roots.h"
#include "platform/system/logical_drives.h"
#include "platform/system/shell_links.h"
#include "tests/app_volume/driver_control_host.h"
#include "tests/app_volume/scoped_environment.h"
#include "tests/app_volume/scratch_folders.h"
#include "tests/app_workflows/recording_user.h"
#include "tests/system/nimbrel_host_fixture.h"
#include "res/string_table.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "correct horse";

// The dismount wait relies on its waits to give the volume time: they really sleep.
RecordingUser DismountUser() {
    RecordingUser user;
    user.realWaits = true;
    return user;
}

MOUNTED_VOLUME Entry(bool deviceBacked, uint16_t device) {
    MOUNTED_VOLUME entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.Volume.DeviceBacked = deviceBacked ? 1 : 0;
    entry.DeviceNumber = device;
    return entry;
}

void SetWireText(char16_t (&field)[kPathChars], const std::string& text) {
    const std::u16string wide = QString::fromStdString(text).toStdU16String();
    std::fill(std::begin(field), std::end(field), u'\0');
    std::copy(wide.begin(), wide.end(), field);
}

TEST(MountedVolumeRows, FoldersComeFirstThenDevicesEachInTheDriversOrder) {
    const MountedVolumeList list = {Entry(true, 1), Entry(false, 2), Entry(true, 3), Entry(false, 4),
                                    Entry(false, 5)};
    const MountedVolumeRows rows = ArrangeVolumeRows(list);
    EXPECT_EQ(rows.entryOfRow, (std::vector<int>{1, 3, 4, 0, 2}));
    ASSERT_EQ(rows.RowCount(), 5);
    const uint16_t expectedDevices[] = {2, 4, 5, 1, 3};
    for (int row = 0; row < rows.RowCount(); ++row) {
        ASSERT_NE(rows.EntryOfRow(row), nullptr) << row;
        EXPECT_EQ(rows.EntryOfRow(row)->DeviceNumber, expectedDevices[row]) << row;
    }
    EXPECT_EQ(rows.EntryOfRow(-1), nullptr);
    EXPECT_EQ(rows.EntryOfRow(5), nullptr);
    EXPECT_EQ(ArrangeVolumeRows({}).RowCount(), 0);
}

// Rows that name no entry never reach the driver or the user.
TEST(UnmountEntry, RowsWithoutAnEntryAreRefusedUntouched) {
    ScratchFolder scratch;
    NamespaceRootOverride rootOverride(scratch.path());
    CDriverControl control;  // no handle: nothing may be asked of the driver anyway
    MountedVolumeRows rows;
    rows.entries = {Entry(false, 1)};
    rows.entryOfRow = {-1, 7};
    RecordingUser user = DismountUser();
    for (const int row : {-1, 0, 1, 2}) {
        EXPECT_FALSE(UnmountEntry(rows, row, control, user)) << row;
    }
    EXPECT_EQ(UnmountAll(rows, control, user), 0);
    EXPECT_EQ(UnmountAll(MountedVolumeRows{}, control, user), 0);
    EXPECT_TRUE(user.waits.empty());
    EXPECT_TRUE(user.questions.empty());
    EXPECT_TRUE(user.messages.empty());
}

// Every tick tries once and takes 500 from the budget; the wait ends once it is spent.
TEST(WaitForDismount, TheBudgetCountsTicks) {
    ScratchFolder scratch;
    NamespaceRootOverride rootOverride(scratch.path());
    ScopedEnvironment noImplicitLetters("TESSALINE_IMPLICIT_LETTERS", "0");
    CDriverControl control;  // the letter operations need no handle
    struct Case {
        int budget;
        size_t ticks;
    };
    const Case cases[] = {{kDismountBudget, 10}, {1000, 2}, {501, 2}, {500, 1}, {0, 1}};
    for (const Case& c : cases) {
        RecordingUser user = DismountUser();
        EXPECT_FALSE(WaitForDismount(control, 'T', c.budget, user)) << c.budget;  // no volume behind T
        EXPECT_EQ(user.waits, std::vector<int>(c.ticks, kDismountTickMs)) << c.budget;
    }
}

TEST(FileManagerWindows, ATitleLiesWithinTheFolderOnlyOnWholeNames) {
    struct Case {
        std::string title;
        bool within;
    };
    const std::string folder = "/home/ann/Docs";
    const Case cases[] = {
        {"/home/ann/Docs", true},
        {"/home/ann/Docs/", true},
        {"/home/ann/Docs/letters/2024", true},
        {"/home/ann/Docs2", false},        // shares the first characters only
        {"/home/ann/Docs-old/x", false},
        {"/home/ann/docs", false},         // names differ in case on Linux
        {"/home/ann", false},              // the folder lies within the title, not the other way
        {"Docs", false},                   // a bare name is no path
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TitleLiesWithin(c.title, folder), c.within) << c.title;
        EXPECT_EQ(TitleLiesWithin(c.title, folder + "/"), c.within) << c.title << " (folder with slash)";
    }
}

TEST(FileManagerWindows, OnlyFileManagerClassesCount) {
    for (const char* name : {"nautilus.Nautilus", "org.gnome.Nautilus.Org.gnome.Nautilus", "Thunar.Thunar",
                             "dolphin.dolphin", "nemo.Nemo", "caja.Caja", "pcmanfm.Pcmanfm",
                             "pcmanfm-qt.pcmanfm-qt"}) {
        EXPECT_TRUE(IsFileManagerClass(name)) << name;
    }
    for (const char* name : {"gedit.Gedit", "xdg-desktop-portal-gnome.Xdg-desktop-portal-gnome",
                             "file-roller.File-roller", "xterm.XTerm", "nautilusx.Other", ""}) {
        EXPECT_FALSE(IsFileManagerClass(name)) << name;
    }
}

// Output as `wmctrl -l -x` prints it: id, desktop, class, client machine, title.
const char kWindowList[] =
    "0x03a00003  0 nautilus.Nautilus     host /srv/Docs\n"
    "0x03a00010  0 Thunar.Thunar         host /srv/Docs/sub folder\n"
    "0x03a00020  0 dolphin.dolphin       host /srv/Docs2\n"
    "0x03a00030 -1 gedit.Gedit           host /srv/Docs/notes.txt\n"
    "0x03a00040  0 nemo.Nemo              N/A /srv/Docs/a b\n"
    "0x03a00050  0 caja.Caja             host Docs\n"
    "not-an-id   0 caja.Caja             host /srv/Docs\n"
    "0x03a00060  0 caja.Caja             host\n"
    "\n";

TEST(FileManagerWindows, TheWindowListIsReadLineByLine) {
    EXPECT_EQ(FileManagerWindowsShowing(kWindowList, "/srv/Docs"),
              (std::vector<std::string>{"0x03a00003", "0x03a00010", "0x03a00040"}));
    EXPECT_EQ(FileManagerWindowsShowing(kWindowList, "/srv/Docs/sub folder"),
              (std::vector<std::string>{"0x03a00010"}));
    EXPECT_TRUE(FileManagerWindowsShowing(kWindowList, "/srv/Other").empty());
    EXPECT_TRUE(FileManagerWindowsShowing(kWindowList, "").empty()) << "an empty folder is not \"/\"";
}

// A stand-in wmctrl on PATH that prints kWindowList and records the windows it is asked
// to close, to show what CloseFileManagerWindows runs.
class FakeWindowTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        bin_ = scratch_.path() + "/bin";
        fs::create_directories(bin_);
        std::ofstream(scratch_.path() + "/windows.txt") << kWindowList;
        std::ofstream script(bin_ + "/wmctrl");
        script << "#!/bin/sh\n"
               << "if [ \"$1\" = -l ] && [ \"$2\" = -x ]; then cat '" << scratch_.path()
               << "/windows.txt'; exit 0; fi\n"
               << "if [ \"$1\" = -i ] && [ \"$2\" = -c ]; then echo \"$3\" >> '" << closedFile() << "'; exit 0; fi\n"
               << "exit 1\n";
        script.close();
        fs::permissions(bin_ + "/wmctrl", fs::perms::owner_all);
    }
    std::string closedFile() const { return scratch_.path() + "/closed.txt"; }
    std::vector<std::string> Closed() const {
        std::ifstream file(closedFile());
        std::vector<std::string> ids;
        for (std::string line; std::getline(file, line);) {
            ids.push_back(line);
        }
        return ids;
    }

    ScratchFolder scratch_;
    std::string bin_;
};

TEST_F(FakeWindowTool, MatchingWindowsAreAskedToCloseOnlyWithADisplayAndTheTool) {
    const std::string systemPath = "/usr/bin:/bin";
    {
        ScopedEnvironment path("PATH", bin_ + ":" + systemPath);
        ScopedEnvironment display("DISPLAY", ":99");
        EXPECT_EQ(CloseFileManagerWindows("/srv/Docs"), 3);
        EXPECT_EQ(Closed(), (std::vector<std::string>{"0x03a00003", "0x03a00010", "0x03a00040"}));
    }
    fs::remove(closedFile());
    {
        ScopedEnvironment path("PATH", bin_ + ":" + systemPath);
        ScopedEnvironment display("DISPLAY", "");
        EXPECT_EQ(CloseFileManagerWindows("/srv/Docs"), 0);
    }
    {
        ScopedEnvironment path("PATH", scratch_.path());  // no wmctrl there
        ScopedEnvironment display("DISPLAY", ":99");
        EXPECT_EQ(CloseFileManagerWindows("/srv/Docs"), 0);
    }
    EXPECT_TRUE(Closed().empty());
}

// A process in a mount namespace of its own, copied from ours when it starts: the
// mounts it holds live on after ours are gone, as they do for a service or a container
// started while a volume was mounted. Killed and reaped when its owner goes.
class NamespaceHolder {
public:
    NamespaceHolder() = default;
    ~NamespaceHolder() { Stop(); }
    NamespaceHolder(const NamespaceHolder&) = delete;
    NamespaceHolder& operator=(const NamespaceHolder&) = delete;

    // True once the child holds its copy of our mounts.
    bool Start() {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            return false;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // Only system calls from here on: the parent has threads. No descriptor of
            // ours stays open in the child (an open file would keep our own mount busy).
            const bool copied = unshare(CLONE_NEWNS) == 0 &&
                                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            close_range(3, static_cast<unsigned>(ready[1]) - 1, 0);
            close_range(static_cast<unsigned>(ready[1]) + 1, ~0U, 0);
            const char answer = copied ? '1' : '0';
            if (write(ready[1], &answer, 1) != 1) {
                _exit(1);
            }
            close(ready[1]);
            for (;;) {
                pause();
            }
        }
        close(ready[1]);
        char answer = 0;
        const bool started = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == '1';
        close(ready[0]);
        return started;
    }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

// Real volumes on a driver host, put in place as the folder workflows leave them.
class UnmountTest : public DriverControlHost {
protected:
    void SetUp() override {
        noDisplay_ = std::make_unique<ScopedEnvironment>("DISPLAY", "");  // never the tester's windows
        DriverControlHost::SetUp();
    }
    void TearDown() override {
        heldFiles_.clear();
        namespaceHolder_.Stop();
        // Whatever a failed test left mounted goes before the host gives the volumes back.
        for (const std::string& folder : mountFolders_) {
            umount2(folder.c_str(), MNT_DETACH);
        }
        if (control_.IsOpen()) {
            for (const uint16_t device : devices_) {
                control_.RemoveOtherDriveLetters(device, 0);
            }
        }
        DriverControlHost::TearDown();
        noDisplay_.reset();
    }

    std::string ContainerPath(const std::string& name) const { return WorkPath(name + ".kvx"); }

    // Mounts a fresh container with accessPath in its description (empty for none, as
    // nimbrelctl leaves it); no letter, no file system. False when that failed.
    bool MountRawVolume(const std::string& name, const std::string& accessPath, uint16_t* device) {
        MakeContainer(ContainerPath(name), 32 * kSystemMiB, kPassword);
        *device = control_.GetFreeDeviceNumber(0);
        EXPECT_NE(*device, 0);
        MOUNT_REQUEST request = ContainerMountRequest(*device, ContainerPath(name), kPassword);
        SetWireText(request.Volume.AccessPath, accessPath);
        if (!control_.MountVolume(request)) {
            ADD_FAILURE() << "mount of " << name;
            return false;
        }
        TrackVolume(*device);
        devices_.push_back(*device);
        return !WaitForLoop(*device).empty();
    }

    // The same, then given a letter and formatted with ext4, as the folder encryption
    // does. Returns the letter.
    uint8_t MountFormattedVolume(const std::string& name, const std::string& accessPath, uint16_t* device) {
        if (!MountRawVolume(name, accessPath, device)) {
            return 0;
        }
        const uint8_t letter = control_.FindFreeDriveLetter('T');
        EXPECT_TRUE(control_.AssignDriveLetter(*device, letter));
        EXPECT_TRUE(control_.FormatVolume(letter, u"ext4", nullptr));
        return letter;
    }

    // The volume moved onto its folder, its letter removed; a note written on it.
    void PutOnFolder(uint8_t letter, const std::string& folder) {
        fs::create_directories(folder);
        mountFolders_.push_back(folder);
        ASSERT_TRUE(SetMountPoint(letter, QString::fromStdString(folder)));
        ASSERT_TRUE(control_.RemoveDriveLetter(letter));
        std::ofstream(folder + "/note.txt") << "kept on the volume";
        ASSERT_TRUE(IsVolumeRoot(QString::fromStdString(folder)));
    }

    // A formatted volume mounted on the folder WorkPath(name), as a folder encryption
    // leaves it, with a note on it. Use with ASSERT_NO_FATAL_FAILURE.
    void MountOnItsFolder(const std::string& name, uint16_t* device) {
        const uint8_t letter = MountFormattedVolume(name, WorkPath(name), device);
        ASSERT_NE(letter, 0);
        ASSERT_NO_FATAL_FAILURE(PutOnFolder(letter, WorkPath(name)));
    }

    // The volume left on its letter, with the shortcut "<accessPath>.lnk" to its root.
    void PutOnShortcut(uint8_t letter, const std::string& accessPath) {
        std::string driveRoot;
        ASSERT_TRUE(DriveRootPath(root(), static_cast<char>(letter), true, &driveRoot));
        ASSERT_TRUE(CreateShortcut(QString::fromStdString(accessPath + ".lnk"), QString::fromStdString(driveRoot),
                                   QString()));
        std::ofstream(driveRoot + "/note.txt") << "kept on the volume";
    }

    // A bind mount of the test's own onto target, with a file in it.
    void BindForeignFolder(const std::string& target) {
        const std::string source = target + "_source";
        fs::create_directories(source);
        fs::create_directories(target);
        std::ofstream(source + "/foreign.txt") << "not the volume";
        ASSERT_EQ(mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        mountFolders_.push_back(target);
    }

    // The row of the volume on device.
    int RowOf(const MountedVolumeRows& rows, uint16_t device) {
        for (int row = 0; row < rows.RowCount(); ++row) {
            if (rows.EntryOfRow(row)->DeviceNumber == device) return row;
        }
        ADD_FAILURE() << "device " << device << " is not listed";
        return -1;
    }

    // Keeps a file on the volume open, which makes every lock attempt fail.
    void HoldFile(const std::string& path) {
        UniqueFd fd(open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd) << path << ": " << std::strerror(errno);
        heldFiles_.push_back(std::move(fd));
    }

    MountedVolumeRows Rows() {
        MountedVolumeList list;
        EXPECT_TRUE(control_.GetVolumeList(&list));
        return ArrangeVolumeRows(list);
    }

    std::vector<uint16_t> ListedDevices() {
        std::vector<uint16_t> devices;
        const MountedVolumeRows rows = Rows();
        for (const MOUNTED_VOLUME& entry : rows.entries) {
            devices.push_back(entry.DeviceNumber);
        }
        return devices;
    }

    // The host no longer needs to give back what the procedure unmounted.
    void ForgetUnlisted() {
        const std::vector<uint16_t> listed = ListedDevices();
        for (const uint16_t device : devices_) {
            if (std::find(listed.begin(), listed.end(), device) == listed.end()) {
                ForgetVolume(device);
            }
        }
    }

    std::vector<char> Letters() const { return LogicalDriveLetters(root()); }

    // Mounts the container again and reads the note the test wrote on the volume.
    void ExpectNoteSurvived(const std::string& name) {
        uint16_t device = 0;
        std::string loop;
        ASSERT_NO_FATAL_FAILURE(MountVolume(ContainerPath(name), kPassword, &device, &loop));
        const std::string check = WorkPath(name + "_check");
        ASSERT_NO_FATAL_FAILURE(MountExt4(loop, check));
        std::ifstream note(check + "/note.txt");
        const std::string text{std::istreambuf_iterator<char>(note), {}};
        EXPECT_EQ(text, "kept on the volume");
    }

    std::unique_ptr<ScopedEnvironment> noDisplay_;
    std::vector<uint16_t> devices_;
    std::vector<std::string> mountFolders_;
    std::vector<UniqueFd> heldFiles_;
    NamespaceHolder namespaceHolder_;
};

TEST_F(UnmountTest, AFolderOnItsMountPointLeavesOnlyTheContainer) {
    const std::string folder = WorkPath("Docs");
    uint16_t device = 0;
    ASSERT_NO_FATAL_FAILURE(MountOnItsFolder("Docs", &device));

    RecordingUser user = DismountUser();
    const MountedVolumeRows rows = Rows();
    ASSERT_EQ(rows.RowCount(), 1);
    EXPECT_TRUE(UnmountEntry(rows, 0, control_, user));
    ForgetUnlisted();

    EXPECT_TRUE(ListedDevices().empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder))) << "the emptied folder goes";
    EXPECT_TRUE(fs::is_regular_file(ContainerPath("Docs")));
    EXPECT_TRUE(Letters().empty()) << "the temporary letter goes";
    EXPECT_EQ(control_.GetFreeDeviceNumber(0), device) << "the device is free again";
    EXPECT_FALSE(user.waits.empty());
    EXPECT_TRUE(user.questions.empty());
    EXPECT_TRUE(user.messages.empty());
    ExpectNoteSurvived("Docs");
}

TEST_F(UnmountTest, AVolumeOnADriveLetterLosesItsShortcutAndItsLetter) {
    const std::string accessPath = WorkPath("Away");  // the folder itself does not exist
    uint16_t device = 0;
    const uint8_t letter = MountFormattedVolume("Away", accessPath, &device);
    ASSERT_NE(letter, 0);
    ASSERT_NO_FATAL_FAILURE(PutOnShortcut(letter, accessPath));

    RecordingUser user = DismountUser();
    EXPECT_TRUE(UnmountEntry(Rows(), 0, control_, user));
    ForgetUnlisted();

    EXPECT_TRUE(ListedDevices().empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(accessPath + ".lnk")));
    EXPECT_TRUE(Letters().empty());
    EXPECT_FALSE(fs::exists(DriveRootFolder(root(), static_cast<char>(letter))));
    EXPECT_TRUE(user.questions.empty());
    ExpectNoteSurvived("Away");
}

TEST_F(UnmountTest, ABusyVolumeStaysAsItWasWhenTheUserCancels) {
    const std::string folder = WorkPath("Busy");
    uint16_t device = 0;
    ASSERT_NO_FATAL_FAILURE(MountOnItsFolder("Busy", &device));
    ASSERT_NO_FATAL_FAILURE(HoldFile(folder + "/held.txt"));

    RecordingUser user = DismountUser();  // answers Cancel
    EXPECT_FALSE(UnmountEntry(Rows(), 0, control_, user));

    EXPECT_EQ(user.questions, std::vector<int>{kStringVolumeInUse});
    EXPECT_EQ(user.waits.size(), 10u) << "one dismount wait with the full budget";
    EXPECT_EQ(ListedDevices(), std::vector<uint16_t>{device});
    EXPECT_TRUE(IsVolumeRoot(QString::fromStdString(folder)));
    std::ifstream note(folder + "/note.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(note), {}), "kept on the volume");
    EXPECT_TRUE(Letters().empty()) << "the temporary letter goes again";
}

TEST_F(UnmountTest, RetryDismountsOnceTheFileIsClosed) {
    const std::string folder = WorkPath("Held");
    uint16_t device = 0;
    ASSERT_NO_FATAL_FAILURE(MountOnItsFolder("Held", &device));
    ASSERT_NO_FATAL_FAILURE(HoldFile(folder + "/held.txt"));

    RecordingUser user = DismountUser();
    user.answerRetry = [&] {
        heldFiles_.clear();  // the other program lets go, then the user retries
        return true;
    };
    EXPECT_TRUE(UnmountEntry(Rows(), 0, control_, user));
    ForgetUnlisted();

    EXPECT_EQ(user.questions, std::vector<int>{kStringVolumeInUse});
    EXPECT_GT(user.waits.size(), 10u);
    EXPECT_TRUE(ListedDevices().empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_TRUE(Letters().empty());
}

TEST_F(UnmountTest, UnmountAllGoesOnPastABusyVolume) {
    uint16_t first = 0;
    uint16_t second = 0;
    uint16_t third = 0;
    ASSERT_NO_FATAL_FAILURE(MountOnItsFolder("One", &first));
    ASSERT_NO_FATAL_FAILURE(MountOnItsFolder("Two", &second));
    ASSERT_NO_FATAL_FAILURE(HoldFile(WorkPath("Two") + "/held.txt"));
    // The third keeps its letter, so the others' temporary letters must be found elsewhere.
    const uint8_t thirdLetter = MountFormattedVolume("Three", WorkPath("Three"), &third);
    ASSERT_NE(thirdLetter, 0);
    ASSERT_NO_FATAL_FAILURE(PutOnShortcut(thirdLetter, WorkPath("Three")));

    const MountedVolumeRows rows = Rows();
    ASSERT_EQ(rows.RowCount(), 3);
    ASSERT_EQ(rows.EntryOfRow(1)->DeviceNumber, second);
    RecordingUser user = DismountUser();  // answers Cancel
    EXPECT_EQ(UnmountAll(rows, control_, user), 2);
    ForgetUnlisted();

    EXPECT_EQ(user.questions, std::vector<int>{kStringVolumeInUse});
    EXPECT_EQ(ListedDevices(), std::vector<uint16_t>{second});
    EXPECT_FALSE(fs::exists(fs::symlink_status(WorkPath("One"))));
    EXPECT_TRUE(IsVolumeRoot(QString::fromStdString(WorkPath("Two"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(WorkPath("Three.lnk"))));
    EXPECT_TRUE(Letters().empty());
}

// The dismount goes only through what leads to the volume's own device: a file system
// mounted on its access path since is someone else's.
TEST_F(UnmountTest, AnotherFileSystemOnTheAccessPathIsLeftAlone) {
    const std::string folder = WorkPath("Docs");
    uint16_t device = 0;
    const uint8_t letter = MountFormattedVolume("Docs", folder, &device);
    ASSERT_NE(letter, 0);
    ASSERT_NO_FATAL_FAILURE(PutOnShortcut(letter, folder));
    fs::remove(folder + ".lnk");  // reached by its letter only
    ASSERT_NO_FATAL_FAILURE(BindForeignFolder(folder));

    RecordingUser user = DismountUser();
    EXPECT_TRUE(UnmountEntry(Rows(), 0, control_, user));
    ForgetUnlisted();

    EXPECT_TRUE(ListedDevices().empty());
    EXPECT_TRUE(fs::exists(folder + "/foreign.txt")) << "the other mount stays";
    EXPECT_TRUE(Letters().empty());
    EXPECT_TRUE(user.questions.empty());
    ExpectNoteSurvived("Docs");
}

// A file system mounted over the volume's folder is what an unmount by path would take:
// the volume counts as busy and both stay as they are.
TEST_F(UnmountTest, AFileSystemMountedOverTheFolderKeepsTheVolumeBusy) {
    const std::string folder = WorkPath("Covered");
    uint16_t device = 0;
    ASSERT_NO_FATAL_FAILURE(MountOnItsFolder("Covered", &device));
    ASSERT_NO_FATAL_FAILURE(BindForeignFolder(folder));

    RecordingUser user = DismountUser();  // answers Cancel
    EXPECT_FALSE(UnmountEntry(Rows(), 0, control_, user));

    EXPECT_EQ(user.questions, std::vector<int>{kStringVolumeInUse});
    EXPECT_EQ(ListedDevices(), std::vector<uint16_t>{device});
    EXPECT_TRUE(fs::exists(folder + "/foreign.txt")) << "the mount on top stays";
    EXPECT_TRUE(Letters().empty());
    ASSERT_EQ(umount2(folder.c_str(), 0), 0) << std::strerror(errno);
    std::ifstream note(folder + "/note.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(note), {}), "kept on the volume");
}

TEST_F(UnmountTest, AShortcutToAnotherVolumeIsNotFollowed) {
    uint16_t mine = 0;
    uint16_t other = 0;
    const uint8_t myLetter = MountFormattedVolume("Mine", WorkPath("Mine"), &mine);
    ASSERT_NE(myLetter, 0);
    const uint8_t otherLetter = MountFormattedVolume("Other", WorkPath("Other"), &other);
    ASSERT_NE(otherLetter, 0);
    ASSERT_NO_FATAL_FAILURE(PutOnShortcut(otherLetter, WorkPath("Other")));
    // Mine's shortcut leads to the other volume's drive root.
    ASSERT_TRUE(CreateShortcut(QString::fromStdString(WorkPath("Mine.lnk")),
                               QString::fromStdString(DriveRootFolder(root(), static_cast<char>(otherLetter))),
                               QString()));

    const MountedVolumeRows rows = Rows();
    RecordingUser user = DismountUser();
    EXPECT_TRUE(UnmountEntry(rows, RowOf(rows, mine), control_, user));
    ForgetUnlisted();

    EXPECT_EQ(ListedDevices(), std::vector<uint16_t>{other});
    EXPECT_EQ(Letters(), std::vector<char>{static_cast<char>(otherLetter)});
    std::ifstream note(DriveRootFolder(root(), static_cast<char>(otherLetter)) + "/note.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(note), {}), "kept on the volume");
    EXPECT_TRUE(fs::is_symlink(WorkPath("Mine.lnk"))) << "a shortcut to another drive is not ours to delete";
}

// As nimbrelctl leaves volumes: no access path, no letter; one mounted by hand, one
// never formatted. Nothing holds either, so both go.
TEST_F(UnmountTest, VolumesWithoutAnAccessPathAreUnmountedToo) {
    uint16_t formatted = 0;
    const uint8_t letter = MountFormattedVolume("Formatted", "", &formatted);
    ASSERT_NE(letter, 0);
    ASSERT_TRUE(control_.RemoveDriveLetter(letter));
    const std::string byHand = WorkPath("ByHand");
    fs::create_directories(byHand);
    ASSERT_EQ(mount(WaitForLoop(formatted).c_str(), byHand.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
    mountFolders_.push_back(byHand);
    std::ofstream(byHand + "/note.txt") << "kept on the volume";
    uint16_t raw = 0;
    ASSERT_TRUE(MountRawVolume("Raw", "", &raw));

    RecordingUser user = DismountUser();
    EXPECT_EQ(UnmountAll(Rows(), control_, user), 2);
    ForgetUnlisted();

    EXPECT_TRUE(ListedDevices().empty());
    EXPECT_TRUE(user.questions.empty());
    EXPECT_FALSE(IsVolumeRoot(QString::fromStdString(byHand)));
    EXPECT_TRUE(Letters().empty());
    ExpectNoteSurvived("Formatted");
}

// A mount kept in another mount namespace holds the file system after ours is gone:
// the volume is busy, stays mounted and reachable as it was, and goes once the other
// namespace lets go.
TEST_F(UnmountTest, AMountKeptInAnotherNamespaceKeepsTheVolumeBusy) {
    const std::string folder = WorkPath("Shared");
    uint16_t device = 0;
    ASSERT_NO_FATAL_FAILURE(MountOnItsFolder("Shared", &device));
    ASSERT_TRUE(namespaceHolder_.Start());

    RecordingUser user = DismountUser();
    bool reachableWhileBusy = false;
    user.answerRetry = [&] {
        std::ifstream note(folder + "/note.txt");
        reachableWhileBusy = IsVolumeRoot(QString::fromStdString(folder)) &&
                             std::string(std::istreambuf_iterator<char>(note), {}) == "kept on the volume" &&
                             ListedDevices() == std::vector<uint16_t>{device};
        namespaceHolder_.Stop();  // the other namespace lets go, then the user retries
        return true;
    };
    EXPECT_TRUE(UnmountEntry(Rows(), 0, control_, user));
    ForgetUnlisted();

    EXPECT_EQ(user.questions, std::vector<int>{kStringVolumeInUse});
    EXPECT_TRUE(reachableWhileBusy) << "the volume was taken down while still busy elsewhere";
    EXPECT_TRUE(ListedDevices().empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_TRUE(Letters().empty());
    ExpectNoteSurvived("Shared");
}

}  // namespace
