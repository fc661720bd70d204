#include "app/volume/file_attributes.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace file_attributes {
namespace {

constexpr std::string_view kAccessAcl = "system.posix_acl_access";
constexpr std::string_view kDefaultAcl = "system.posix_acl_default";

// The names of the entry's extended attributes; empty when it has none or the file
// system keeps none.
std::vector<std::string> AttributeNames(const std::string& path) {
    std::vector<char> list;
    for (;;) {
        const ssize_t needed = llistxattr(path.c_str(), nullptr, 0);
        if (needed <= 0) return {};
        list.resize(static_cast<size_t>(needed));
        const ssize_t got = llistxattr(path.c_str(), list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE) return {};  // ERANGE: the list grew meanwhile
    }
    std::vector<std::string> names;
    for (size_t start = 0; start < list.size();) {
        const std::string name(list.data() + start);
        start += name.size() + 1;
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

bool ReadAttribute(const std::string& path, const std::string& name, std::vector<char>* value) {
    for (;;) {
        const ssize_t needed = lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (needed < 0) return false;
        value->resize(static_cast<size_t>(needed));
        const ssize_t got = lgetxattr(path.c_str(), name.c_str(), value->data(), value->size());
        if (got >= 0) {
            value->resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

void CopyExtendedAttributes(const std::string& source, const std::string& destination) {
    bool hasAccessAcl = false;
    bool hasDefaultAcl = false;
    std::vector<char> value;
    for (const std::string& name : AttributeNames(source)) {
        hasAccessAcl = hasAccessAcl || name == kAccessAcl;
        hasDefaultAcl = hasDefaultAcl || name == kDefaultAcl;
        if (ReadAttribute(source, name, &value)) {
            (void)lsetxattr(destination.c_str(), name.c_str(), value.data(), value.size(), 0);
        }
    }
    // Made inside a folder with a default ACL, the copy inherited an ACL of its own.
    if (!hasAccessAcl) (void)lremovexattr(destination.c_str(), kAccessAcl.data());
    if (!hasDefaultAcl) (void)lremovexattr(destination.c_str(), kDefaultAcl.data());
}

}  // namespace

void KeepOwnerAndExtendedAttributes(const std::string& source, const struct stat& info,
                                    const std::string& destination) {
    if (geteuid() == 0) {
        (void)lchown(destination.c_str(), info.st_uid, info.st_gid);
    }
    CopyExtendedAttributes(source, destination);
}

void KeepModeAndTimes(const struct stat& info, const std::string& destination) {
    if (!S_ISLNK(info.st_mode)) {
        // Not through a link that took the name meanwhile: it would change its target.
        (void)fchmodat(AT_FDCWD, destination.c_str(), info.st_mode & 07777, AT_SYMLINK_NOFOLLOW);
    }
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    (void)utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace file_attributes
