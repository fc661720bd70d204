/*
 * Carries owner, extended attributes, mode and times from a source's stat and entry to its copy,
 * either by path without following links or by open descriptor. Entry hides which of the two forms
 * a call uses, so one body serves both public forms. The owner-and-attributes step lists the
 * source's attribute names, copies each value, then removes any ACL the destination has but the
 * source lacks. Mode and times are a separate step. Every failed call is ignored.
 */
#include "app/volume/file_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace file_attributes {
namespace {

constexpr std::string_view kAccessAcl = "system.posix_acl_access";
constexpr std::string_view kDefaultAcl = "system.posix_acl_default";

// An entry named by a path (a link is never followed) or by an open descriptor.
struct Entry {
    // Set for the path form; fd is used only when path is null.
    const char* path = nullptr;
    int fd = -1;

    ssize_t List(char* list, size_t size) const {
        return path != nullptr ? llistxattr(path, list, size) : flistxattr(fd, list, size);
    }
    ssize_t Get(const char* name, void* value, size_t size) const {
        return path != nullptr ? lgetxattr(path, name, value, size) : fgetxattr(fd, name, value, size);
    }
    void Set(const char* name, const void* value, size_t size) const {
        (void)(path != nullptr ? lsetxattr(path, name, value, size, 0) : fsetxattr(fd, name, value, size, 0));
    }
    void Remove(const char* name) const { (void)(path != nullptr ? lremovexattr(path, name) : fremovexattr(fd, name)); }
    void Chown(uid_t owner, gid_t group) const {
        (void)(path != nullptr ? lchown(path, owner, group) : fchown(fd, owner, group));
    }
};

// The names of the entry's extended attributes; empty when it has none or the file
// system keeps none.
std::vector<std::string> AttributeNames(const Entry& entry) {
    std::vector<char> list;
    for (;;) {
        // The size is asked first with a null buffer; zero means no names and a negative result an
        // error, and both give an empty list.
        const ssize_t needed = entry.List(nullptr, 0);
        if (needed <= 0) return {};
        list.resize(static_cast<size_t>(needed));
        const ssize_t got = entry.List(list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE) return {};  // ERANGE: the list grew meanwhile
    }
    std::vector<std::string> names;
    // The list holds names each ended by a NUL; start steps past a name and its terminator, so
    // "a\0bc\0" yields a, then bc.
    for (size_t start = 0; start < list.size();) {
        const std::string name(list.data() + start);
        start += name.size() + 1;
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

bool ReadAttribute(const Entry& entry, const std::string& name, std::vector<char>* value) {
    for (;;) {
        const ssize_t needed = entry.Get(name.c_str(), nullptr, 0);
        // A missing attribute fails here; an empty value (needed 0) reads as a zero-length vector
        // and still counts as success.
        if (needed < 0) return false;
        value->resize(static_cast<size_t>(needed));
        const ssize_t got = entry.Get(name.c_str(), value->data(), value->size());
        if (got >= 0) {
            value->resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

void KeepOwnerAndAttributes(const Entry& source, const struct stat& info, const Entry& destination) {
    // Giving a file to another owner needs privilege, so the change is tried only when the
    // effective uid is 0.
    if (geteuid() == 0) {
        destination.Chown(info.st_uid, info.st_gid);
    }
    bool hasAccessAcl = false;
    bool hasDefaultAcl = false;
    std::vector<char> value;
    for (const std::string& name : AttributeNames(source)) {
        // Noted while copying, so the removals below need no second listing.
        hasAccessAcl = hasAccessAcl || name == kAccessAcl;
        hasDefaultAcl = hasDefaultAcl || name == kDefaultAcl;
        if (ReadAttribute(source, name, &value)) {
            destination.Set(name.c_str(), value.data(), value.size());
        }
    }
    // Made inside a folder with a default ACL, the copy inherited an ACL of its own.
    if (!hasAccessAcl) destination.Remove(kAccessAcl.data());
    if (!hasDefaultAcl) destination.Remove(kDefaultAcl.data());
}

}  // namespace

void KeepOwnerAndExtendedAttributes(const std::string& source, const struct stat& info,
                                    const std::string& destination) {
    // A descriptor of -1 marks the path form; the path strings only need to live for this call.
    KeepOwnerAndAttributes({source.c_str(), -1}, info, {destination.c_str(), -1});
}

void KeepOwnerAndExtendedAttributes(int source, const struct stat& info, int destination) {
    KeepOwnerAndAttributes({nullptr, source}, info, {nullptr, destination});
}

void KeepModeAndTimes(const struct stat& info, const std::string& destination) {
    if (!S_ISLNK(info.st_mode)) {
        // Not through a link that took the name meanwhile: it would change its target.
        (void)fchmodat(AT_FDCWD, destination.c_str(), info.st_mode & 07777, AT_SYMLINK_NOFOLLOW);
    }
    // Index 0 is the access time and index 1 the modification time, as utimensat expects; the
    // status-change time cannot be set.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    (void)utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void KeepModeAndTimes(const struct stat& info, int destination) {
    (void)fchmod(destination, info.st_mode & 07777);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    (void)futimens(destination, times);
}

}  // namespace file_attributes
