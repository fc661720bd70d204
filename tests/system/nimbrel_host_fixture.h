// The fixture of the system tests: a driver host (nimbrel) serving a fresh private
// namespace root, and everything a test mounts through it, given back in TearDown
// (and by the owners' destructors on every other way out), after which the test
// checks that the host left no mount, loop device or socket behind.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "formats/mount_request.h"
#include "platform/kernel/ntstatus.h"
#include "platform/system/device_handle.h"
#include "tests/system/child_process.h"
#include "tests/system/host_watchdog.h"

inline constexpr uint64_t kSystemMiB = 1024 * 1024;

class NimbrelHostFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& root() const { return root_; }
    std::string WorkPath(const std::string& name) const { return work_ + "/" + name; }
    std::string DiskPath(uint16_t device) const;
    std::string LoopLinkPath(uint16_t device) const;

    // The host. Use StartHost and KillHost with ASSERT_NO_FATAL_FAILURE; StartHost returns
    // once the control device answers. StopHost sends SIGTERM and returns the exit status; the volumes
    // the host held are no longer the test's to unmount.
    void StartHost();
    int StopHost();
    // kill -9: the host ends without giving anything back. Its volumes and the file
    // systems on them are no longer the test's to unmount.
    void KillHost();
    std::string HostLog() const;

    // A handle of the control device "\\.\NimbrelA"; null (and a failure) when none.
    std::unique_ptr<DeviceHandle> OpenControl();
    // The device count, or -1 when the control device does not answer.
    int DeviceCount();

    // A container as the program creates it: the 1 MiB header, mode 0600.
    void MakeContainer(const std::string& path, uint64_t volumeSize, const char* password);
    // The request that mounts a container on device, with the sizes from its record.
    MOUNT_REQUEST ContainerMountRequest(uint16_t device, const std::string& path,
                                        const char* password);
    NTSTATUS SendMountRequest(const MOUNT_REQUEST& request);
    NTSTATUS QueryVolume(uint16_t device, OPEN_VOLUME_INFORMATION* volume);
    // Allocates a device and mounts the container on it, with the sizes from its record.
    // Returns the mount's status; on success *device is tracked for unmounting.
    NTSTATUS MountContainer(const std::string& path, const char* password, uint16_t* device,
                            bool readOnly = false);
    // MountContainer that must succeed, then the loop device that must appear.
    void MountVolume(const std::string& path, const char* password, uint16_t* device,
                     std::string* loop);
    void UnmountVolume(uint16_t device);
    void TrackVolume(uint16_t device) { volumes_.insert(device); }
    void ForgetVolume(uint16_t device) { volumes_.erase(device); }

    // The target of <root>/loop/DiskN once it appears; empty after a few seconds without.
    std::string WaitForLoop(uint16_t device);

    // File systems on the volumes' block devices, mounted in this test's namespace.
    void MakeExt4(const std::string& blockDevice);
    void MountExt4(const std::string& blockDevice, const std::string& folder);
    void UnmountFileSystem(const std::string& folder);
    // A file system the test leaves for the host to unmount when it stops.
    void ForgetFileSystem(const std::string& folder);

    // Polls until condition holds or the time is up; returns the last answer.
    template <typename Condition>
    static bool WaitUntil(Condition condition, std::chrono::milliseconds limit);

private:
    void GiveEverythingBack();
    void CheckNothingLeftBehind();
    void ForceCleanup();
    void ReleaseWatchdog();  // reports when it had to step in

    bool ready_ = false;  // the machine can run the test and the folders exist
    std::string work_;    // containers, file system mount points, the host's log
    std::string root_;    // the namespace root the host serves
    // Declared before the host, so that it still watches while the host is stopped.
    std::unique_ptr<HostWatchdog> watchdog_;
    std::unique_ptr<ChildProcess> host_;
    bool hostStopped_ = false;
    std::vector<std::string> fileSystems_;
    std::set<uint16_t> volumes_;
};

template <typename Condition>
bool NimbrelHostFixture::WaitUntil(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
