// nimbrel --daemon as a shell starts it: `out=$(nimbrel --daemon 2>&1)` returns once the
// driver answers, and the daemon keeps nothing of its caller's (its outputs, its folder),
// so that the folder the command was typed in can be encrypted. A second daemon on the
// same root says on the caller's output why it did not start.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "formats/control_codes.h"
#include "platform/system/device_handle.h"
#include "tests/system/child_process.h"
#include "tests/system/private_mount_namespace.h"
#include "tests/system/system_probes.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kControlDevice[] = u"\\\\.\\NimbrelA";
constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kStopLimit = std::chrono::seconds(30);

bool ProcessEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t afterName = line.rfind(')');
    return afterName != std::string::npos && afterName + 2 < line.size() && line[afterName + 2] == 'Z';
}

std::string LinkTarget(const std::string& link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    return error ? "(" + error.message() + ")" : target.string();
}

class HostDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the system tests need root";
        if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "the system tests need /dev/fuse";
        if (!InPrivateMountNamespace()) {
            GTEST_SKIP() << "no private mount namespace: " << PrivateMountNamespaceError();
        }
        std::string pattern = "/tmp/nimbrel_daemon_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        work_ = pattern;
        root_ = work_ + "/root";
        folder_ = work_ + "/where the command was typed";
        fs::create_directories(folder_);
    }

    // Runs `cd FOLDER; out=$(nimbrel --daemon --root ROOT 2>&1)` in a shell and gives back
    // what the command substitution caught and the command's exit status: -1 when it did
    // not return in time. Notes the pid of the daemon serving the root.
    ProgramResult StartDaemonFromAShell() {
        const ProgramResult result =
            RunProgram({"/bin/sh", "-c",
                        "cd \"$1\" || exit 99; out=$(\"$2\" --daemon --root \"$3\" 2>&1); status=$?; "
                        "printf '%s' \"$out\"; exit $status",
                        "sh", folder_, NIMBREL_PATH, root_},
                        "", kStartLimit);
        if (daemonPid_ == 0) daemonPid_ = ReadDaemonPid();
        return result;
    }

    // Whatever the test's end: the daemon is stopped (killed if it must be), its mounts
    // under the root are taken away, and the folders removed.
    void TearDown() override {
        if (work_.empty()) return;
        if (daemonPid_ == 0) daemonPid_ = ReadDaemonPid();
        if (daemonPid_ > 0 && !ProcessEnded(daemonPid_)) {
            kill(daemonPid_, SIGTERM);
            if (!WaitForEnd(daemonPid_, kStopLimit)) kill(daemonPid_, SIGKILL);
            WaitForEnd(daemonPid_, kStopLimit);
        }
        for (const std::string& mountPoint : MountPointsUnder(root_)) umount2(mountPoint.c_str(), MNT_DETACH);
        std::error_code ignored;
        fs::remove_all(work_, ignored);
    }

    static bool WaitForEnd(pid_t pid, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!ProcessEnded(pid)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // The daemon's pid, from the file it writes once it serves; 0 without one.
    pid_t ReadDaemonPid() const {
        std::ifstream file(root_ + "/nimbrel.pid");
        pid_t pid = 0;
        file >> pid;
        return pid;
    }

    bool ControlDeviceAnswers() const {
        std::unique_ptr<DeviceHandle> handle;
        if (!NT_SUCCESS(DeviceHandle::Open(root_, kControlDevice, &handle))) return false;
        uint16_t count = 0;
        uint32_t returned = 0;
        const IO_STATUS_BLOCK result =
            handle->DeviceIoControl(IOCTL_VDISK_DEVICE_COUNT, nullptr, 0, &count, sizeof(count), &returned);
        return NT_SUCCESS(result.Status) && count == 1;
    }

    std::string work_;
    std::string root_;
    std::string folder_;
    pid_t daemonPid_ = 0;
};

TEST_F(HostDaemonTest, ReturnsToAShellAndKeepsNothingOfTheCallers) {
    const ProgramResult started = StartDaemonFromAShell();
    ASSERT_NE(started.exitStatus, -1) << "out=$(nimbrel --daemon 2>&1) did not return";
    ASSERT_EQ(started.exitStatus, 0) << started.out << started.err;
    EXPECT_EQ(started.out, "") << "a start with nothing to say says nothing";
    ASSERT_GT(daemonPid_, 0) << "no pid file: the daemon does not serve";
    EXPECT_TRUE(ControlDeviceAnswers()) << "the command returned before the driver answered";

    const std::string proc = "/proc/" + std::to_string(daemonPid_);
    EXPECT_EQ(LinkTarget(proc + "/cwd"), "/") << "the daemon holds the caller's folder";
    for (int stream = 0; stream <= 2; ++stream) {
        EXPECT_EQ(LinkTarget(proc + "/fd/" + std::to_string(stream)), "/dev/null") << "standard stream " << stream;
    }
    EXPECT_NE(getsid(daemonPid_), getsid(0)) << "the daemon stayed in the caller's session";
    EXPECT_NE(getsid(daemonPid_), daemonPid_) << "the daemon leads a session: it could take a terminal";
    for (const fs::directory_entry& descriptor : fs::directory_iterator(proc + "/fd")) {
        const std::string target = LinkTarget(descriptor.path().string());
        EXPECT_NE(target.rfind(work_ + "/where", 0), 0u) << descriptor.path() << " -> " << target;
    }

    // Stopped with SIGTERM as any daemon is, it ends and gives everything back.
    ASSERT_EQ(kill(daemonPid_, SIGTERM), 0) << std::strerror(errno);
    ASSERT_TRUE(WaitForEnd(daemonPid_, kStopLimit)) << "the daemon did not end at SIGTERM";
    EXPECT_EQ(MountPointsUnder(root_), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(root_ + "/nimbrel.sock"));
    EXPECT_FALSE(fs::exists(root_ + "/nimbrel.pid"));
}

TEST_F(HostDaemonTest, SecondDaemonOnTheSameRootSaysWhyOnTheCallersOutput) {
    ASSERT_EQ(StartDaemonFromAShell().exitStatus, 0);
    ASSERT_GT(daemonPid_, 0);
    const pid_t first = daemonPid_;

    const ProgramResult second = StartDaemonFromAShell();
    ASSERT_NE(second.exitStatus, -1) << "out=$(nimbrel --daemon 2>&1) did not return";
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_NE(second.out.find("another nimbrel already serves " + root_), std::string::npos) << second.out;
    EXPECT_EQ(ReadDaemonPid(), first);
    EXPECT_TRUE(ControlDeviceAnswers()) << "the first daemon stopped serving";
}

}  // namespace
