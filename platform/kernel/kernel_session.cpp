/*
 * Starts and stops the one kernel session a process may run. Start builds the root path, creates
 * the root and its "dosdevices" directory, takes the host identity, and claims the process-wide
 * slot, so a second Start fails while one runs. The destructor waits for system threads, closes
 * the handles still open, and frees the slot. The device path resolver is copied out under its
 * mutex and called outside it.
 */
#include "platform/kernel/kernel_session.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/kernel/security_identity.h"

namespace kernel {

namespace {

std::atomic<KernelSession*> currentSession{nullptr};

std::filesystem::path DefaultRoot() {
    const char* fromEnvironment = std::getenv("TESSALINE_ROOT");
    if (fromEnvironment && *fromEnvironment) return fromEnvironment;
    return "/run/tessaline";
}

// Creates a directory of ours with mode 0755 whatever the umask; an existing one is kept.
NTSTATUS MakeDirectory(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0755) == 0) {
        ::chmod(path.c_str(), 0755);
        return STATUS_SUCCESS;
    }
    // EEXIST alone is accepted, and only if stat shows a directory: a plain file there gives
    // STATUS_NOT_A_DIRECTORY.
    if (errno != EEXIST) return NtStatusFromErrno(errno);
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return NtStatusFromErrno(errno);
    return S_ISDIR(status.st_mode) ? STATUS_SUCCESS : STATUS_NOT_A_DIRECTORY;
}

}  // namespace

NTSTATUS KernelSession::Start(const KernelSessionOptions& options, std::unique_ptr<KernelSession>* session) {
    std::filesystem::path root = options.root.empty() ? DefaultRoot() : options.root;
    // A relative root is refused. An absolute one is normalised, so "/run/./tessaline" becomes
    // "/run/tessaline".
    if (!root.is_absolute()) return STATUS_OBJECT_PATH_NOT_FOUND;
    root = root.lexically_normal();
    if (NTSTATUS status = MakeDirectory(root); !NT_SUCCESS(status)) return status;
    if (NTSTATUS status = MakeDirectory(root / "dosdevices"); !NT_SUCCESS(status)) return status;

    // The host's own identity is taken now, before any thread can impersonate.
    HostIdentity();

    std::unique_ptr<KernelSession> started(new KernelSession(std::move(root)));
    KernelSession* expected = nullptr;
    // If the slot is taken, started is destroyed on return. Its destructor's compare-exchange
    // leaves the running session's slot as it is.
    if (!currentSession.compare_exchange_strong(expected, started.get())) return STATUS_INVALID_DEVICE_STATE;
    *session = std::move(started);
    return STATUS_SUCCESS;
}

KernelSession::KernelSession(std::filesystem::path root)
    : root_(std::move(root)), dosLinks_(root_ / "dosdevices"), objects_(dosLinks_), handles_(objects_) {}

KernelSession::~KernelSession() {
    {
        std::unique_lock lock(threadsMutex_);
        threadsEnded_.wait(lock, [this] { return runningThreads_ == 0; });
    }
    // Handles are closed only after every system thread has ended, so no thread still uses one.
    handles_.CloseAll();
    KernelSession* self = this;
    currentSession.compare_exchange_strong(self, nullptr);
}

KernelSession* KernelSession::Current() { return currentSession.load(); }

void KernelSession::SetDevicePathResolver(DevicePathResolver resolver) {
    std::lock_guard lock(resolverMutex_);
    resolver_ = std::move(resolver);
}

NTSTATUS KernelSession::ResolveDevicePath(std::u16string_view ntName, std::string* linuxPath) {
    DevicePathResolver resolver;
    {
        std::lock_guard lock(resolverMutex_);
        // Calling a copy, outside the lock, keeps the mutex a leaf lock. A resolver may then run
        // while another is being set.
        resolver = resolver_;
    }
    if (!resolver) return STATUS_OBJECT_PATH_NOT_FOUND;
    return resolver(ntName, linuxPath);
}

void KernelSession::SystemThreadStarted() {
    std::lock_guard lock(threadsMutex_);
    ++runningThreads_;
}

void KernelSession::SystemThreadEnded() {
    std::lock_guard lock(threadsMutex_);
    --runningThreads_;
    // Notified under the lock: the session may be destroyed as soon as it is released.
    threadsEnded_.notify_all();
}

}  // namespace kernel
