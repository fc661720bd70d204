/*
 * Runs one nimbrel driver host per test on fresh temporary work and root folders, and drives it
 * through its control device with DeviceIoControl calls that count, allocate, mount, query and
 * unmount devices. The mount helpers record each device number and each file system folder the
 * test mounts, so teardown can give them back: the test's mounts in reverse, then the volumes,
 * then the host at SIGTERM. After each stop, and in teardown when no stop ran, it checks that no
 * mount, loop device or socket is left. ForceCleanup then detaches and deletes whatever remains. A
 * HostWatchdog accompanies each running host and is released whenever the host goes.
 */
#include "tests/system/nimbrel_host_fixture.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "formats/control_codes.h"
#include "formats/header.h"
#include "formats/layout.h"
#include "formats/mount_request.h"
#include "formats/volume_info_record.h"
#include "tests/kernel/fuse_ring_parameter.h"
#include "tests/system/private_mount_namespace.h"
#include "tests/system/system_probes.h"

namespace fs = std::filesystem;

namespace {

// Opened relative to root_ by DeviceHandle::Open; DeviceCount uses it as the readiness probe while
// the host starts.
constexpr char16_t kControlDevice[] = u"\\\\.\\NimbrelA";
constexpr auto kHostStartLimit = std::chrono::seconds(15);
constexpr auto kHostStopLimit = std::chrono::seconds(30);
// How long WaitForLoop waits for a volume's loop link after a successful mount.
constexpr auto kLoopLimit = std::chrono::milliseconds(5000);

// mkdtemp fills in the XXXXXX of this copy in place; on failure the empty result, with errno set,
// is what SetUp reports.
std::string MakeTempFolder(const char* pattern) {
    std::string text = pattern;
    const char* made = mkdtemp(text.data());
    return made != nullptr ? made : "";
}

// Each char becomes one char16_t unchanged, e.g. "a.kvx" to u"a.kvx", so only ASCII text keeps its
// meaning.
std::u16string Widen(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// A failed derivation is recorded as a non-fatal failure and the value-initialised key is
// returned, so the caller goes on.
PASSWORD_KEY KeyOf(const char* password) {
    PASSWORD_KEY key{};
    EXPECT_EQ(MakePasswordKey(password, &key), PasswordKeyResult::Ok);
    return key;
}

// {"/a", "/b"} gives "/a, /b" and an empty list gives "(none)", so a failed CheckNothingLeftBehind
// names what was left.
std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text.empty() ? "(none)" : text;
}

}  // namespace

void NimbrelHostFixture::SetUp() {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the system tests need root";
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0 || access("/dev/loop-control", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "the system tests need /dev/fuse and /dev/loop-control";
    }
    if (!InPrivateMountNamespace()) {
        GTEST_SKIP() << "no private mount namespace: " << PrivateMountNamespaceError();
    }
    if (std::string(NIMBREL_PATH).empty()) {
        GTEST_SKIP() << "the driver host nimbrel is not part of this build";
    }
    // Only in this namespace; without it a host that dies badly can hang the test.
    MountFuseControl();
    work_ = MakeTempFolder("/tmp/nimbrel_work_XXXXXX");
    root_ = MakeTempFolder("/tmp/nimbrel_root_XXXXXX");
    ASSERT_FALSE(work_.empty() || root_.empty()) << "mkdtemp: " << std::strerror(errno);
    // Set only once both folders exist, so a skipped test's TearDown returns at once, while a
    // failed StartHost still gets cleaned up.
    ready_ = true;
    ASSERT_NO_FATAL_FAILURE(StartHost());
}

void NimbrelHostFixture::TearDown() {
    if (!ready_) {
        return;
    }
    GiveEverythingBack();
    // StopHost checks for itself; this check runs when the host ended during the test and was
    // never stopped, and is skipped after a KillHost without a restart.
    if (!hostStopped_) {
        CheckNothingLeftBehind();
    }
    if (HasFailure()) {
        std::cout << "---- nimbrel's output ----\n" << HostLog() << "--------------------------\n";
    }
    // Runs on every path past ready_, even after failures above, so the next test starts from
    // nothing.
    ForceCleanup();
}

std::string NimbrelHostFixture::DiskPath(uint16_t device) const {
    return root_ + "/Device/Nimbrel/Disk" + std::to_string(device);
}

std::string NimbrelHostFixture::LoopLinkPath(uint16_t device) const {
    return root_ + "/loop/Disk" + std::to_string(device);
}

void NimbrelHostFixture::StartHost() {
    // Replaces any earlier child; hostStopped_ goes back to false so teardown checks this host's
    // leftovers.
    host_ = std::make_unique<ChildProcess>();
    hostStopped_ = false;
    // TESSALINE_TEST_FUSE_RINGS=1: the host's FUSE door receives over io_uring. The fuse
    // module's enable_uring is switched on for the host's start (the door reads it only
    // then) and put back as it was found.
    const char* ringsWanted = std::getenv("TESSALINE_TEST_FUSE_RINGS");
    const bool overRings = ringsWanted != nullptr && std::string(ringsWanted) == "1";
    FuseRingParameter ringParameter;
    std::string noRings;
    // Set is tried only when rings are wanted; on failure noRings holds the reason printed below.
    const bool ringsSwitchedOn = overRings && ringParameter.Set(true, &noRings);
    ASSERT_TRUE(ChildProcess::Start({NIMBREL_PATH, "--root", root_}, WorkPath("nimbrel.log"),
                                    host_.get()));
    // Started before the wait so that a host which goes half-dead while starting has its FUSE
    // connection at root_/Device/Nimbrel aborted.
    watchdog_ = std::make_unique<HostWatchdog>(host_->pid(), root_ + "/Device/Nimbrel");
    // The predicate also ends the wait when the host exits, so a crash does not cost the full
    // limit; that is why Running is asserted first.
    const bool answered = WaitUntil(
        [&] { return !host_->Running() || DeviceCount() >= 1; },
        std::chrono::duration_cast<std::chrono::milliseconds>(kHostStartLimit));
    // Restored before the asserts, since a failing ASSERT returns from StartHost and would skip
    // it.
    ringParameter.Restore();
    ASSERT_TRUE(host_->Running()) << "nimbrel ended while starting:\n" << HostLog();
    ASSERT_TRUE(answered) << "nimbrel's control device did not answer:\n" << HostLog();
    if (ringsSwitchedOn) {
        EXPECT_NE(HostLog().find("the disk door receives through io_uring"), std::string::npos)
            << "rings were on, yet:\n" << HostLog();
    } else if (overRings) {
        std::cout << "[  NOTE    ] no rings on this machine (" << noRings << "): the host's door uses /dev/fuse\n";
    }
}

int NimbrelHostFixture::StopHost() {
    if (!host_) {
        return -1;
    }
    // The exit status goes back to the caller; GiveEverythingBack expects 0.
    const int status = host_->Terminate(kHostStopLimit);
    host_.reset();
    ReleaseWatchdog();
    hostStopped_ = true;
    volumes_.clear();  // the host unmounted them, or they went with it
    // Checked at once, so a test that starts a new host still catches leftovers of the stopped
    // one.
    CheckNothingLeftBehind();
    return status;
}

void NimbrelHostFixture::ReleaseWatchdog() {
    // Non-fatal, so the cleanup after it still runs.
    if (watchdog_ && watchdog_->Fired()) {
        ADD_FAILURE() << "nimbrel died with a thread waiting on its own FUSE mount; its FUSE "
                         "connection had to be aborted";
    }
    watchdog_.reset();
}

void NimbrelHostFixture::KillHost() {
    // A failing ASSERT only returns from KillHost; callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(host_);
    ASSERT_TRUE(host_->Kill(kHostStopLimit)) << "nimbrel did not end at SIGKILL";
    host_.reset();
    ReleaseWatchdog();
    hostStopped_ = true;
    volumes_.clear();
    // Also cleared: file systems on the dead host's volumes are not unmounted by
    // GiveEverythingBack but left to the test and to ForceCleanup.
    fileSystems_.clear();
}

std::string NimbrelHostFixture::HostLog() const {
    std::ifstream log(WorkPath("nimbrel.log"));
    return {std::istreambuf_iterator<char>(log), {}};
}

std::unique_ptr<DeviceHandle> NimbrelHostFixture::OpenControl() {
    std::unique_ptr<DeviceHandle> handle;
    const NTSTATUS status = DeviceHandle::Open(root_, kControlDevice, &handle);
    // Records a failure yet returns null; callers map null to STATUS_OBJECT_NAME_NOT_FOUND.
    EXPECT_EQ(status, STATUS_SUCCESS) << NtStatusName(status);
    return handle;
}

int NimbrelHostFixture::DeviceCount() {
    std::unique_ptr<DeviceHandle> handle;
    // No expectation here because StartHost polls before the host answers; any failure, or a reply
    // of the wrong size, gives -1.
    if (!NT_SUCCESS(DeviceHandle::Open(root_, kControlDevice, &handle))) {
        return -1;
    }
    uint16_t count = 0;
    uint32_t returned = 0;
    const IO_STATUS_BLOCK result =
        handle->DeviceIoControl(IOCTL_VDISK_DEVICE_COUNT, nullptr, 0, &count, sizeof(count), &returned);
    return NT_SUCCESS(result.Status) && returned == sizeof(count) ? count : -1;
}

void NimbrelHostFixture::MakeContainer(const std::string& path, uint64_t volumeSize, const char* password) {
    // The label is the path without its last extension: "/tmp/w/first.kvx" gives "/tmp/w/first";
    // without a dot rfind is npos and the whole path is used.
    const std::vector<uint8_t> header = BuildContainerHeader(
        KeyOf(password), volumeSize, ChooseChunkSize(volumeSize),
        Widen(path.substr(0, path.rfind('.'))).c_str(), 0, nullptr);
    ASSERT_EQ(header.size(), kContainerHeaderSize);
    // O_EXCL makes an existing file an error rather than overwriting it; only the header is
    // written, so the file is exactly header-sized.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    const ssize_t written = write(fd, header.data(), header.size());
    close(fd);
    ASSERT_EQ(written, static_cast<ssize_t>(header.size()));
}

MOUNT_REQUEST NimbrelHostFixture::ContainerMountRequest(uint16_t device, const std::string& path,
                                                 const char* password) {
    // A shorter file leaves the remaining bytes of this zero-filled vector at zero.
    std::vector<uint8_t> header(kRecordEnd);
    std::ifstream(path, std::ios::binary)
        .read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    VOLUME_INFO_BODY record{};
    EXPECT_EQ(ReadVolumeInfoRecord(header.data(), &record), kVolumeInfoValid) << path;
    MOUNT_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.DeviceNumber = device;
    request.Volume.ChunkSize = record.ChunkSize;
    request.Volume.VolumeSize = static_cast<int64_t>(record.VolumeSize);
    const PASSWORD_KEY key = KeyOf(password);
    std::memcpy(request.Volume.Key, key.Bytes, sizeof(key.Bytes));
    const std::u16string backing = u"\\??\\" + Widen(fs::absolute(path).string());
    std::copy(backing.begin(), backing.end(), request.Volume.BackingPath);
    return request;
}

NTSTATUS NimbrelHostFixture::SendMountRequest(const MOUNT_REQUEST& request) {
    std::unique_ptr<DeviceHandle> control = OpenControl();
    if (!control) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    return control->DeviceIoControl(IOCTL_VDISK_MOUNT, &request, sizeof(request), nullptr, 0).Status;
}

NTSTATUS NimbrelHostFixture::QueryVolume(uint16_t device, OPEN_VOLUME_INFORMATION* volume) {
    std::unique_ptr<DeviceHandle> control = OpenControl();
    if (!control) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    uint32_t returned = 0;
    const IO_STATUS_BLOCK result = control->DeviceIoControl(
        IOCTL_VDISK_QUERY_VOLUME, &device, sizeof(device), volume, sizeof(*volume), &returned);
    // A success with a short reply counts as failure, so callers never read a partly filled
    // record.
    if (NT_SUCCESS(result.Status) && returned != sizeof(*volume)) {
        ADD_FAILURE() << "a query answered with " << returned << " bytes";
        return STATUS_UNSUCCESSFUL;
    }
    return result.Status;
}

NTSTATUS NimbrelHostFixture::MountContainer(const std::string& path, const char* password,
                                     uint16_t* device, bool readOnly) {
    *device = 0;
    std::unique_ptr<DeviceHandle> control = OpenControl();
    if (!control) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // 1 asks for a read-only device; the answer is the allocated device number, and 0 counts as
    // none.
    const uint16_t wanted = readOnly ? 1 : 0;
    uint16_t number = 0;
    uint32_t returned = 0;
    const IO_STATUS_BLOCK allocated = control->DeviceIoControl(
        IOCTL_VDISK_ALLOCATE_DEVICE, &wanted, sizeof(wanted), &number, sizeof(number), &returned);
    if (!NT_SUCCESS(allocated.Status) || returned != sizeof(number) || number == 0) {
        ADD_FAILURE() << "allocation: " << NtStatusName(allocated.Status) << ", device " << number;
        // A success status with a bad reply becomes STATUS_UNSUCCESSFUL, so success never comes
        // with *device left at 0.
        return NT_SUCCESS(allocated.Status) ? STATUS_UNSUCCESSFUL : allocated.Status;
    }
    const MOUNT_REQUEST request = ContainerMountRequest(number, path, password);
    const NTSTATUS mounted =
        control->DeviceIoControl(IOCTL_VDISK_MOUNT, &request, sizeof(request), nullptr, 0).Status;
    // Tracked only when mounted, so teardown unmounts only devices that hold a volume.
    if (NT_SUCCESS(mounted)) {
        *device = number;
        TrackVolume(number);
    }
    return mounted;
}

void NimbrelHostFixture::MountVolume(const std::string& path, const char* password, uint16_t* device,
                              std::string* loop) {
    const NTSTATUS status = MountContainer(path, password, device);
    ASSERT_EQ(status, STATUS_SUCCESS) << path << ": " << NtStatusName(status);
    *loop = WaitForLoop(*device);
    ASSERT_FALSE(loop->empty()) << LoopLinkPath(*device) << " did not appear";
}

void NimbrelHostFixture::UnmountVolume(uint16_t device) {
    std::unique_ptr<DeviceHandle> control = OpenControl();
    ASSERT_TRUE(control);
    const IO_STATUS_BLOCK result =
        control->DeviceIoControl(IOCTL_VDISK_UNMOUNT, &device, sizeof(device), nullptr, 0);
    EXPECT_EQ(result.Status, STATUS_SUCCESS) << "unmount " << device << ": " << NtStatusName(result.Status);
    // Forgotten even when the unmount failed, so teardown does not send it again.
    ForgetVolume(device);
}

std::string NimbrelHostFixture::WaitForLoop(uint16_t device) {
    std::string target;
    // The wait's own result is ignored: the last target read is returned, empty on a timeout.
    WaitUntil(
        [&] {
            std::error_code failure;
            target = fs::read_symlink(LoopLinkPath(device), failure).string();
            return !failure && !target.empty();
        },
        kLoopLimit);
    return target;
}

void NimbrelHostFixture::MakeExt4(const std::string& blockDevice) {
    // Quick: nothing zeroed now or later in the background, no discard through FUSE.
    const ProgramResult made = RunProgram(
        {"mkfs.ext4", "-q", "-F", "-E", "nodiscard,lazy_itable_init=1,lazy_journal_init=1",
         blockDevice});
    ASSERT_EQ(made.exitStatus, 0) << made.out << made.err;
}

void NimbrelHostFixture::MountExt4(const std::string& blockDevice, const std::string& folder) {
    fs::create_directories(folder);
    // Tracked only after a successful mount; noinit_itable matches the lazy init chosen by
    // MakeExt4.
    ASSERT_EQ(mount(blockDevice.c_str(), folder.c_str(), "ext4", 0, "noinit_itable"), 0)
        << blockDevice << " on " << folder << ": " << std::strerror(errno);
    fileSystems_.push_back(folder);
}

void NimbrelHostFixture::UnmountFileSystem(const std::string& folder) {
    ASSERT_EQ(umount2(folder.c_str(), 0), 0) << folder << ": " << std::strerror(errno);
    ForgetFileSystem(folder);
}

void NimbrelHostFixture::ForgetFileSystem(const std::string& folder) {
    // Removes every entry equal to folder; none is fine.
    fileSystems_.erase(std::remove(fileSystems_.begin(), fileSystems_.end(), folder),
                       fileSystems_.end());
}

// The test's own mounts first, then its volumes, then the host.
void NimbrelHostFixture::GiveEverythingBack() {
    // Newest first, as a later mount may sit inside an earlier one; one that refuses is recorded
    // and detached lazily.
    for (auto folder = fileSystems_.rbegin(); folder != fileSystems_.rend(); ++folder) {
        if (umount2(folder->c_str(), 0) != 0) {
            ADD_FAILURE() << "cannot unmount " << *folder << ": " << std::strerror(errno);
            umount2(folder->c_str(), MNT_DETACH);
        }
    }
    fileSystems_.clear();
    // A host that ended is dropped without StopHost, so no SIGTERM or status check is attempted.
    if (host_ && !host_->Running()) {
        ADD_FAILURE() << "nimbrel ended during the test";
        host_.reset();
        ReleaseWatchdog();
    }
    if (host_) {
        // Iterates a copy, because UnmountVolume forgets each device from volumes_ as it goes; the
        // set also gives ascending order.
        for (const uint16_t device : std::set<uint16_t>(volumes_)) {
            UnmountVolume(device);
        }
        const int status = StopHost();
        EXPECT_EQ(status, 0) << "nimbrel's exit status at SIGTERM";
    }
    volumes_.clear();
}

void NimbrelHostFixture::CheckNothingLeftBehind() {
    EXPECT_EQ(Joined(MountPointsUnder(root_)), "(none)") << "mounts left under the root";
    EXPECT_EQ(Joined(MountPointsUnder(work_)), "(none)") << "mounts left under the work folder";
    EXPECT_EQ(Joined(LoopDevicesBackedUnder(root_)), "(none)") << "loop devices left attached";
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/nimbrel.sock"))) << "socket left behind";
}

// Whatever is still there goes now, so that one failed test does not spoil the next.
void NimbrelHostFixture::ForceCleanup() {
    host_.reset();
    ReleaseWatchdog();
    for (const std::string& folder : {root_, work_}) {
        std::vector<std::string> mounts = MountPointsUnder(folder);
        // Reverse lexicographic order puts "/r/a/b" before "/r/a", so children are detached before
        // their parents.
        std::sort(mounts.rbegin(), mounts.rend());  // deepest first
        for (const std::string& mountPoint : mounts) {
            umount2(mountPoint.c_str(), MNT_DETACH);
        }
    }
    // Loop devices backed by files under the root are detached before the folders holding those
    // files are removed.
    for (const std::string& loop : LoopDevicesBackedUnder(root_)) {
        DetachLoopDevice(loop);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    fs::remove_all(work_, ignored);
}
