/*
 * Reads mount and loop-device state from /proc and /sys, and detaches loop devices through ioctls.
 * Mount points come from /proc/self/mountinfo with octal escapes undone; loop devices are found
 * through each /sys/block/loopN/loop/backing_file. Paths are matched by IsAtOrBelow, which
 * compares whole components, so a sibling with a longer name does not match.
 */
#include "tests/system/system_probes.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string UnescapeMountPath(const std::string& text) {
    std::string path;
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs three characters after the backslash; \040 becomes a space, and a backslash not
        // followed by three octal digits is kept as it is.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string octal = text.substr(i + 1, 3);
            if (octal.find_first_not_of("01234567") == std::string::npos) {
                path += static_cast<char>(std::stoi(octal, nullptr, 8));
                i += 3;
                continue;
            }
        }
        path += text[i];
    }
    return path;
}

bool IsAtOrBelow(const std::string& candidate, const std::string& path) {
    // Whole components only: for path /a/b, /a/b/c matches but /a/bc does not.
    return candidate == path ||
           (candidate.size() > path.size() && candidate.compare(0, path.size(), path) == 0 &&
            candidate[path.size()] == '/');
}

}  // namespace

std::vector<std::string> MountPointsUnder(const std::string& path) {
    std::vector<std::string> found;
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mountinfo, line)) {
        // id parent major:minor root mount-point ...
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        // The mount point is the fifth field.
        fields >> id >> parent >> device >> root >> mountPoint;
        const std::string unescaped = UnescapeMountPath(mountPoint);
        if (IsAtOrBelow(unescaped, path)) {
            found.push_back(unescaped);
        }
    }
    return found;
}

std::vector<std::string> LoopDevicesBackedUnder(const std::string& path) {
    std::vector<std::string> found;
    std::error_code failure;
    // A missing /sys/block sets failure and yields no entries instead of throwing.
    for (const auto& entry : fs::directory_iterator("/sys/block", failure)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("loop", 0) != 0) {
            continue;
        }
        std::ifstream backing(entry.path() / "loop" / "backing_file");
        std::string file;
        // The kernel appends " (deleted)" to an unlinked backing file's name; it is cut off before
        // matching. A device without a readable backing_file is skipped.
        if (std::getline(backing, file) && IsAtOrBelow(file.substr(0, file.find(" (deleted)")), path)) {
            found.push_back("/dev/" + name);
        }
    }
    return found;
}

uint64_t BlockDeviceBytes(const std::string& device) {
    const std::string name = fs::path(device).filename().string();
    std::ifstream size("/sys/block/" + name + "/size");
    uint64_t sectors = 0;
    // /sys gives the size in 512-byte sectors; 2048 sectors is 1 MiB. An unreadable file gives 0.
    return size >> sectors ? sectors * 512 : 0;
}

std::string LoopBackingIdentity(const std::string& device) {
    const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    loop_info64 info{};
    const bool attached = ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
    close(fd);
    // Joined as "device:inode"; LOOP_GET_STATUS64 fails on a detached device, which gives an empty
    // string.
    return attached ? std::to_string(info.lo_device) + ":" + std::to_string(info.lo_inode) : "";
}

bool DetachLoopDevice(const std::string& device) {
    const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // ENXIO means nothing was attached, which leaves the device free as well.
    const bool detached = ioctl(fd, LOOP_CLR_FD, 0) == 0 || errno == ENXIO;
    close(fd);
    return detached;
}
