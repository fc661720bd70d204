#include "platform/system/path_users.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "platform/kernel/mount_table.h"

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The target of a /proc link; empty when it cannot be read. Links to things outside the
// file tree ("pipe:[123]", "socket:[4]") are not paths and come back as they are.
std::string ReadLink(const std::string& link) {
    std::string target(4096, '\0');
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length <= 0) {
        return {};
    }
    target.resize(static_cast<size_t>(length));  // a longer one is cut: its beginning is what counts
    return target;
}

bool IsPid(const char* name) {
    if (*name == '\0') {
        return false;
    }
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
    }
    return true;
}

std::string CommandOf(const std::string& processFolder) {
    std::ifstream comm(processFolder + "/comm");
    std::string command;
    std::getline(comm, command);
    return command;
}

class PlaceMatcher {
public:
    explicit PlaceMatcher(std::string place) : place_(std::move(place)) {}
    // A path of a /proc link or of a mapping: absolute, perhaps followed by " (deleted)",
    // which still counts as inside (the file's folder is what the process holds).
    bool Holds(std::string_view path) const { return !path.empty() && path[0] == '/' && IsAtOrBelowPath(path, place_); }

private:
    std::string place_;
};

// The first of the process's open files that lies in the place.
std::optional<std::string> OpenFileIn(const std::string& processFolder, const PlaceMatcher& place) {
    const std::string fdFolder = processFolder + "/fd";
    const DirHandle folder(opendir(fdFolder.c_str()));
    if (!folder) {
        return std::nullopt;  // another user's process, or one that has ended
    }
    while (const dirent* entry = readdir(folder.get())) {
        if (!IsPid(entry->d_name)) {
            continue;  // "." and ".."
        }
        std::string target = ReadLink(fdFolder + "/" + entry->d_name);
        if (place.Holds(target)) {
            return target;
        }
    }
    return std::nullopt;
}

// The first file mapped into the process's memory that lies in the place. A line of
// maps is "start-end perms offset major:minor inode   path"; the path may hold blanks.
std::optional<std::string> MappingIn(const std::string& processFolder, const PlaceMatcher& place) {
    std::ifstream maps(processFolder + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        size_t position = 0;
        for (int field = 0; field < 5 && position != std::string::npos; ++field) {
            position = line.find(' ', position);
            if (position != std::string::npos) {
                position = line.find_first_not_of(' ', position);
            }
        }
        if (position == std::string::npos) {
            continue;  // an anonymous mapping
        }
        const std::string_view path = std::string_view(line).substr(position);
        if (place.Holds(path)) {
            return std::string(path);
        }
    }
    return std::nullopt;
}

std::optional<std::string> FirstUse(const std::string& processFolder, const PlaceMatcher& place) {
    for (const char* link : {"/cwd", "/root"}) {
        std::string target = ReadLink(processFolder + link);
        if (place.Holds(target)) {
            return target;
        }
    }
    if (auto file = OpenFileIn(processFolder, place)) {
        return file;
    }
    return MappingIn(processFolder, place);
}

}  // namespace

std::vector<PathUser> ProcessesUsingPath(const std::string& path) {
    std::string place = path;
    while (place.size() > 1 && place.back() == '/') {
        place.pop_back();
    }
    const PlaceMatcher matcher(place);
    std::vector<PathUser> users;
    const DirHandle proc(opendir("/proc"));
    if (!proc || place.empty() || place[0] != '/') {
        return users;
    }
    const pid_t self = getpid();
    while (const dirent* entry = readdir(proc.get())) {
        if (!IsPid(entry->d_name)) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (pid == self) {
            continue;
        }
        const std::string processFolder = std::string("/proc/") + entry->d_name;
        if (auto use = FirstUse(processFolder, matcher)) {
            users.push_back(PathUser{pid, CommandOf(processFolder), std::move(*use)});
        }
    }
    std::sort(users.begin(), users.end(), [](const PathUser& a, const PathUser& b) { return a.pid < b.pid; });
    return users;
}

std::vector<PathUser> ProcessesHoldingMountsOf(dev_t device) {
    std::vector<PathUser> holders;
    const std::string ours = ReadLink("/proc/self/ns/mnt");
    const DirHandle proc(opendir("/proc"));
    if (!proc || ours.empty() || device == 0) {
        return holders;
    }
    std::vector<pid_t> pids;
    while (const dirent* entry = readdir(proc.get())) {
        if (IsPid(entry->d_name)) {
            pids.push_back(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
        }
    }
    std::sort(pids.begin(), pids.end());
    std::set<std::string> namespacesSeen{ours};
    for (const pid_t pid : pids) {
        const std::string processFolder = "/proc/" + std::to_string(pid);
        const std::string mountNamespace = ReadLink(processFolder + "/ns/mnt");
        if (mountNamespace.empty() || !namespacesSeen.insert(mountNamespace).second) {
            continue;  // unreadable, ours, or a namespace already looked at
        }
        std::ifstream file(processFolder + "/mountinfo");
        std::stringstream text;
        text << file.rdbuf();
        for (const MountEntry& mount : ParseMountInfo(text.str())) {
            if (MountShowsDevice(mount, device)) {
                holders.push_back(PathUser{pid, CommandOf(processFolder), mount.mountPoint, true});
                break;
            }
        }
    }
    return holders;
}
