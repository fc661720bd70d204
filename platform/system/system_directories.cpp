/*
 * Decides which paths belong to the installation. IsInsideSystemDirectory first resolves symbolic
 * links, then IsSystemPath checks the path against the fixed folders, the lib family and the
 * namespace root. /var/tmp is carved out of /var. SystemDirectories builds the same set as a list
 * for display.
 */
#include "platform/system/system_directories.h"

#include <filesystem>

#include "platform/posix/mount_table.h"

namespace fs = std::filesystem;

namespace {

// The order matters: SystemDirectories inserts "/lib*" at index 6, after "/sbin" and before
// "/opt".
constexpr const char* kBelowRoot[] = {"/usr", "/etc", "/boot", "/bin", "/sbin", "/opt",
                                      "/var", "/proc", "/sys", "/dev", "/run"};

// /lib, /lib32, /lib64, /libx32: "lib" with an optional word size, so that a user's
// /library is not taken for one.
bool IsLibraryFolderPath(const std::string& path) {
    // Prefix test: the path must begin with "/lib".
    if (path.rfind("/lib", 0) != 0) {
        return false;
    }
    // The suffix is the text between "/lib" and the next slash: "/lib64/x" gives "64", and "/lib"
    // or "/lib/x" give "".
    const std::string suffix = path.substr(4, path.find('/', 1) == std::string::npos ? std::string::npos
                                                                                      : path.find('/', 1) - 4);
    if (suffix.empty()) {
        return true;
    }
    // One optional lowercase letter, then at least one digit: "x32" passes, while "rary" (from
    // /library) and a lone "x" fail.
    const size_t digits = (suffix[0] >= 'a' && suffix[0] <= 'z') ? 1 : 0;
    return suffix.size() > digits && suffix.find_first_not_of("0123456789", digits) == std::string::npos;
}

std::string WithoutTrailingSlash(std::string path) {
    // Keeps a lone "/" intact; "/usr//" becomes "/usr".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

std::vector<std::string> SystemDirectories(const std::string& namespaceRoot) {
    std::vector<std::string> list{"/"};
    list.insert(list.end(), std::begin(kBelowRoot), std::end(kBelowRoot));
    list.insert(list.begin() + 6, "/lib*");
    list.push_back(WithoutTrailingSlash(namespaceRoot));
    return list;
}

bool IsSystemPath(const std::string& canonicalPath, const std::string& namespaceRoot) {
    const std::string path = WithoutTrailingSlash(canonicalPath);
    if (path.empty() || path[0] != '/') {
        return true;  // not a path we can judge: refuse rather than risk the installation
    }
    if (path == "/") {
        return true;
    }
    // Checked before the list, because "/var" would otherwise claim it.
    if (IsAtOrBelowPath(path, "/var/tmp")) {
        return false;
    }
    for (const char* folder : kBelowRoot) {
        if (IsAtOrBelowPath(path, folder)) {
            return true;
        }
    }
    const std::string root = WithoutTrailingSlash(namespaceRoot);
    // An empty namespace root adds nothing, rather than matching every path.
    return IsLibraryFolderPath(path) || (!root.empty() && IsAtOrBelowPath(path, root));
}

bool IsInsideSystemDirectory(const std::string& path, const std::string& namespaceRoot) {
    std::error_code failure;
    // Any failure while resolving counts as a system path.
    const fs::path resolved = fs::weakly_canonical(fs::absolute(path, failure), failure);
    if (failure) {
        return true;
    }
    const fs::path root = fs::weakly_canonical(namespaceRoot, failure);
    // If the root cannot be resolved, it is used as given.
    return IsSystemPath(resolved.string(), failure ? namespaceRoot : root.string());
}
