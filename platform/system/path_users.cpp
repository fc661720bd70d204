#include "platform/system/path_users.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "platform/posix/mount_table.h"
#include "platform/posix/unique_fd.h"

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

// What a /proc link (cwd, root, fd/N) leads to, by device and inode. Cached attributes
// only: a file on a network or user-space file system that stopped answering must not
// hang the look.
bool IdentityOfLink(const std::string& link, FileIdentity* identity, uint16_t* mode = nullptr) {
    struct statx info{};
    if (statx(AT_FDCWD, link.c_str(), AT_STATX_DONT_SYNC, STATX_INO | STATX_TYPE, &info) != 0) {
        return false;
    }
    *identity = {makedev(info.stx_dev_major, info.stx_dev_minor), static_cast<ino_t>(info.stx_ino)};
    if (mode != nullptr) *mode = info.stx_mode;
    return true;
}

// One line of /proc/PID/maps: "start-end perms offset major:minor inode   path"; the path
// may hold blanks and is empty for an anonymous mapping.
struct Mapping {
    std::string perms;
    FileIdentity identity;
    std::string_view path;
};

bool ParseMapping(const std::string& line, Mapping* mapping) {
    char perms[8] = {};
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
    int end = 0;
    if (sscanf(line.c_str(), "%*[0-9a-f]-%*[0-9a-f] %7s %*[0-9a-f] %x:%x %llu%n", perms, &major, &minor, &inode, &end) != 4) {
        return false;
    }
    size_t position = line.find_first_not_of(' ', static_cast<size_t>(end));
    mapping->perms = perms;
    mapping->identity = {makedev(major, minor), static_cast<ino_t>(inode)};
    mapping->path = position == std::string::npos ? std::string_view() : std::string_view(line).substr(position);
    return true;
}

// What counts as a use: a path inside the place, or, given the place's files and
// folders, any of them by what it is.
class UseMatcher {
public:
    UseMatcher(std::string place, const std::set<FileIdentity>* tree) : place_(std::move(place)), tree_(tree) {}

    bool HoldsLink(const std::string& link, std::string_view target) const {
        if (place_.Holds(target)) return true;
        FileIdentity identity;
        // Pipes, sockets and the like ("pipe:[12]") are no files of a folder.
        return tree_ != nullptr && !target.empty() && target[0] == '/' && IdentityOfLink(link, &identity) &&
               tree_->count(identity) != 0;
    }
    bool HoldsMapping(const Mapping& mapping) const {
        return place_.Holds(mapping.path) ||
               (tree_ != nullptr && mapping.identity.inode != 0 && tree_->count(mapping.identity) != 0);
    }

private:
    PlaceMatcher place_;
    const std::set<FileIdentity>* tree_;
};

// The first of the process's open files that lies in the place.
std::optional<std::string> OpenFileIn(const std::string& processFolder, const UseMatcher& place) {
    const std::string fdFolder = processFolder + "/fd";
    const DirHandle folder(opendir(fdFolder.c_str()));
    if (!folder) {
        return std::nullopt;  // another user's process, or one that has ended
    }
    while (const dirent* entry = readdir(folder.get())) {
        if (!IsPid(entry->d_name)) {
            continue;  // "." and ".."
        }
        const std::string link = fdFolder + "/" + entry->d_name;
        std::string target = ReadLink(link);
        if (place.HoldsLink(link, target)) {
            return target;
        }
    }
    return std::nullopt;
}

// The first file mapped into the process's memory that lies in the place.
std::optional<std::string> MappingIn(const std::string& processFolder, const UseMatcher& place) {
    std::ifstream maps(processFolder + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        Mapping mapping;
        if (ParseMapping(line, &mapping) && place.HoldsMapping(mapping)) {
            return std::string(mapping.path);
        }
    }
    return std::nullopt;
}

std::optional<std::string> FirstUse(const std::string& processFolder, const UseMatcher& place) {
    for (const char* name : {"/cwd", "/root"}) {
        const std::string link = processFolder + name;
        std::string target = ReadLink(link);
        if (place.HoldsLink(link, target)) {
            return target;
        }
    }
    if (auto file = OpenFileIn(processFolder, place)) {
        return file;
    }
    return MappingIn(processFolder, place);
}

// Every process but this one that uses the place, in order of pid.
std::vector<PathUser> ProcessesUsing(const UseMatcher& matcher) {
    std::vector<PathUser> users;
    const DirHandle proc(opendir("/proc"));
    if (!proc) {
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

// Adds the entries below the open folder to tree, staying on device. The names are read
// first and the listing closed, so that a deep tree holds one descriptor a level.
void AddTree(int folder, dev_t device, std::set<FileIdentity>* tree) {
    std::vector<std::string> names;
    {
        const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DirHandle dir(listing >= 0 ? fdopendir(listing) : nullptr);
        if (!dir) {
            if (listing >= 0) close(listing);
            return;
        }
        while (const dirent* entry = readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
    }
    for (const std::string& name : names) {
        struct stat info{};
        if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_dev != device) {
            continue;  // gone meanwhile, or another file system mounted here
        }
        tree->insert({info.st_dev, info.st_ino});
        if (S_ISDIR(info.st_mode)) {
            const UniqueFd sub(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.valid()) AddTree(sub.get(), device, tree);
        }
    }
}

std::string WithoutTrailingSlashes(std::string place) {
    while (place.size() > 1 && place.back() == '/') {
        place.pop_back();
    }
    return place;
}

}  // namespace

std::vector<PathUser> ProcessesUsingPath(const std::string& path) {
    const std::string place = WithoutTrailingSlashes(path);
    if (place.empty() || place[0] != '/') {
        return {};
    }
    return ProcessesUsing(UseMatcher(place, nullptr));
}

std::vector<PathUser> ProcessesUsingTree(const std::string& path) {
    const std::string place = WithoutTrailingSlashes(path);
    if (place.empty() || place[0] != '/') {
        return {};
    }
    std::set<FileIdentity> tree;
    const UniqueFd top(open(place.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info{};
    if (top.valid() && fstat(top.get(), &info) == 0) {
        tree.insert({info.st_dev, info.st_ino});
        AddTree(top.get(), info.st_dev, &tree);
    }
    return ProcessesUsing(UseMatcher(place, &tree));
}

std::set<FileIdentity> FilesOpenForWriting(dev_t device) {
    std::set<FileIdentity> files;
    const DirHandle proc(opendir("/proc"));
    if (!proc) {
        return files;
    }
    const pid_t self = getpid();
    while (const dirent* entry = readdir(proc.get())) {
        if (!IsPid(entry->d_name) || std::strtol(entry->d_name, nullptr, 10) == self) {
            continue;
        }
        const std::string processFolder = std::string("/proc/") + entry->d_name;
        if (const DirHandle descriptors(opendir((processFolder + "/fd").c_str())); descriptors) {
            while (const dirent* fd = readdir(descriptors.get())) {
                if (!IsPid(fd->d_name)) {
                    continue;
                }
                FileIdentity identity;
                uint16_t mode = 0;
                if (!IdentityOfLink(processFolder + "/fd/" + fd->d_name, &identity, &mode) ||
                    identity.device != device || !S_ISREG(mode)) {
                    continue;
                }
                // "flags:\t0100002": the open flags in octal.
                std::ifstream info(processFolder + "/fdinfo/" + fd->d_name);
                std::string line;
                while (std::getline(info, line)) {
                    if (line.rfind("flags:", 0) != 0) continue;
                    const long flags = std::strtol(line.c_str() + 6, nullptr, 8);
                    if ((flags & O_ACCMODE) != O_RDONLY) files.insert(identity);
                    break;
                }
            }
        }
        std::ifstream maps(processFolder + "/maps");
        std::string line;
        while (std::getline(maps, line)) {
            Mapping mapping;
            if (ParseMapping(line, &mapping) && mapping.perms.size() >= 4 && mapping.perms[1] == 'w' &&
                mapping.perms[3] == 's' && mapping.identity.device == device && mapping.identity.inode != 0) {
                files.insert(mapping.identity);
            }
        }
    }
    return files;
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
