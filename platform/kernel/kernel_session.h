// The running kernel layer: the namespace root on disk, the object namespace, the handle
// table and the hook that maps device names to Linux paths. Exactly one runs at a time
// in a process; the platform calls (IoCreateDevice, ZwCreateFile, ...) work on it and
// fail with STATUS_INVALID_DEVICE_STATE while none runs.
//
// Stopping order: unload the drivers (LoadedDriver) and stop the doors first. Stopping
// the session then waits for every system thread to end, closes the handles still open
// and takes every name away; the files under the root stay.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/kernel/dos_device_links.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/object_namespace.h"

namespace kernel {

// Maps an NT device path that is not a Linux path ("\Device\Harddisk0\Partition1") to
// the Linux file that stands for it ("/dev/sda1"). Returns STATUS_OBJECT_PATH_NOT_FOUND
// (or another failure) for names it does not know.
using DevicePathResolver = std::function<NTSTATUS(std::u16string_view ntName, std::string* linuxPath)>;

struct KernelSessionOptions {
    // The namespace root; empty: $TESSALINE_ROOT, else /run/tessaline. Created (mode
    // 0755) with its "dosdevices" directory if missing.
    std::filesystem::path root;
};

class KernelSession {
public:
    // STATUS_INVALID_DEVICE_STATE if a session already runs; the status of creating the
    // directories if that fails.
    static NTSTATUS Start(const KernelSessionOptions& options, std::unique_ptr<KernelSession>* session);
    ~KernelSession();
    KernelSession(const KernelSession&) = delete;
    KernelSession& operator=(const KernelSession&) = delete;

    // The running session, or null.
    static KernelSession* Current();

    const std::filesystem::path& Root() const { return root_; }
    const DosDeviceLinks& DosLinks() const { return dosLinks_; }
    ObjectNamespace& Objects() { return objects_; }
    HandleTable& Handles() { return handles_; }

    // Without a resolver (the default) only "\??\" + an absolute Linux path can be opened.
    void SetDevicePathResolver(DevicePathResolver resolver);
    NTSTATUS ResolveDevicePath(std::u16string_view ntName, std::string* linuxPath);

    // System threads count themselves in while they run, so that stopping waits for them.
    void SystemThreadStarted();
    void SystemThreadEnded();

private:
    explicit KernelSession(std::filesystem::path root);

    const std::filesystem::path root_;
    const DosDeviceLinks dosLinks_;
    ObjectNamespace objects_;
    HandleTable handles_;

    std::mutex resolverMutex_;
    DevicePathResolver resolver_;

    std::mutex threadsMutex_;
    std::condition_variable threadsEnded_;
    int runningThreads_ = 0;
};

}  // namespace kernel
