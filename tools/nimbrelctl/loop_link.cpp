/*
 * Polls for the link that the host makes to a mounted volume's loop device, reading it with
 * readlink every 20 ms until the deadline, and returns the link's target or an empty string.
 */
#include "tools/nimbrelctl/loop_link.h"

#include <unistd.h>

#include <thread>

namespace {

constexpr std::chrono::milliseconds kPollInterval{20};

bool ReadLink(const std::string& path, std::string* target) {
    char buffer[4096];
    const ssize_t length = readlink(path.c_str(), buffer, sizeof(buffer));
    // readlink does not terminate the text, and a result that fills the whole buffer may be cut
    // off, so that case and an error both count as no link yet.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) {
        return false;
    }
    target->assign(buffer, static_cast<size_t>(length));
    return true;
}

}  // namespace

std::string WaitForLoopDevice(const std::string& root, uint16_t device,
                              std::chrono::milliseconds timeout) {
    const std::string link = root + "/loop/Disk" + std::to_string(device);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string target;
    // The link is tried before the clock is checked, so even a zero timeout reads it once.
    while (!ReadLink(link, &target)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return {};
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return target;
}
