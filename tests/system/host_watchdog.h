// A guard for tests that run a driver host serving its own FUSE mount. When such a
// host dies while one of its threads waits on a request to that mount (its FUSE
// threads died with it), the waiting thread can never be answered: the process
// stays half-dead, keeps its sockets open, the test hangs and the machine is left
// with a process nobody can kill. The watchdog notices a dead main thread with
// threads left behind and aborts the FUSE connection, so that the process ends and
// the test fails promptly.
//
// Header-only, because other test programs compile this harness from its sources.
#pragma once

#include <sys/mount.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace host_watchdog_detail {

inline constexpr const char* kFuseControl = "/sys/fs/fuse/connections";
inline constexpr auto kPollInterval = std::chrono::milliseconds(100);
// During an orderly exit the main thread may end a moment before the others.
inline constexpr int kStuckPollsBeforeAbort = 10;

// True when the process's main thread has ended but other threads have not.
inline bool HalfDead(pid_t pid, bool* gone) {
    const std::string folder = "/proc/" + std::to_string(pid);
    std::ifstream stat(folder + "/stat");
    std::string line;
    *gone = !std::getline(stat, line);
    const size_t afterName = line.rfind(')');  // the name may hold spaces and ')'
    if (*gone || afterName == std::string::npos || afterName + 2 >= line.size() ||
        line[afterName + 2] != 'Z') {
        return false;
    }
    std::error_code failure;
    size_t threads = 0;
    for (auto it = std::filesystem::directory_iterator(folder + "/task", failure);
         !failure && it != std::filesystem::directory_iterator(); it.increment(failure)) {
        ++threads;
    }
    return threads > 1;
}

// The FUSE connection number of the mount at mountPoint: the minor of its device.
inline std::string FuseConnectionOf(const std::string& mountPoint) {
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mountinfo, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point == mountPoint && line.find(" - fuse") != std::string::npos) {
            return device.substr(device.find(':') + 1);
        }
    }
    return "";
}

}  // namespace host_watchdog_detail

// Makes the FUSE control file system available at /sys/fs/fuse/connections in this
// process's (private) mount namespace. False when it cannot.
inline bool MountFuseControl() {
    using host_watchdog_detail::kFuseControl;
    // EBUSY: it is mounted there already.
    return mount("fusectl", kFuseControl, "fusectl", 0, nullptr) == 0 || errno == EBUSY;
}

// Aborts the FUSE connection mounted at mountPoint; true when one was aborted.
inline bool AbortFuseConnection(const std::string& mountPoint) {
    using host_watchdog_detail::kFuseControl;
    const std::string connection = host_watchdog_detail::FuseConnectionOf(mountPoint);
    if (connection.empty()) {
        return false;
    }
    std::ofstream abort(std::string(kFuseControl) + "/" + connection + "/abort");
    abort << "1\n";
    return static_cast<bool>(abort.flush());
}

class HostWatchdog {
public:
    HostWatchdog(pid_t host, std::string fuseMountPoint)
        : host_(host), fuseMountPoint_(std::move(fuseMountPoint)), thread_([this] { Watch(); }) {}
    ~HostWatchdog() {
        stop_ = true;
        thread_.join();
    }
    HostWatchdog(const HostWatchdog&) = delete;
    HostWatchdog& operator=(const HostWatchdog&) = delete;

    // True once the watchdog had to abort the host's FUSE connection.
    bool Fired() const { return fired_; }

private:
    void Watch() {
        using namespace host_watchdog_detail;
        int stuckPolls = 0;
        while (!stop_) {
            bool gone = false;
            stuckPolls = HalfDead(host_, &gone) ? stuckPolls + 1 : 0;
            if (gone) {
                return;
            }
            if (stuckPolls >= kStuckPollsBeforeAbort && AbortFuseConnection(fuseMountPoint_)) {
                fired_ = true;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
    }

    pid_t host_;
    std::string fuseMountPoint_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> fired_{false};
    std::thread thread_;
};
