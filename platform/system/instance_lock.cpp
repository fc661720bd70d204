#include "platform/system/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/system/device_handle.h"

namespace {

constexpr auto kRetryInterval = std::chrono::milliseconds(20);
constexpr char kUnsetSession[] = "4294967295";  // what the kernel shows for no session

}  // namespace

std::string AuditSessionId() {
    std::ifstream file("/proc/self/sessionid");
    std::string id;
    if (!std::getline(file, id) || id.empty() || id == kUnsetSession) {
        return "none";
    }
    return id;
}

std::string SessionFilesFolder() {
    const std::string folder = NamespaceRoot();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::filesystem::create_directories(folder, error);
        chmod(folder.c_str(), 0755);
    }
    return std::filesystem::is_directory(folder, error) ? folder : std::string();
}

bool InstanceLock::Acquire(int milliseconds) {
    if (!fd_) {
        fd_ = kernel::UniqueFd(open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd_) {
            return false;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(kRetryInterval);
    }
    fd_.Reset();
    return false;
}
