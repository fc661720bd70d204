/*
 * Gives tests scratch space: a folder made by mkdtemp whose whole tree is removed on destruction,
 * and a size-limited tmpfs mounted on such a folder only when running as root in a private mount
 * namespace. ScratchTmpfs's destructor body detaches the mount before its folder_ member is
 * destroyed, so remove_all then runs on the folder beneath the mount.
 */
#include "tests/app_volume/scratch_folders.h"

#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "tests/system/private_mount_namespace.h"

ScratchFolder::ScratchFolder() {
    // mkdtemp replaces the six X's in place, so the template must be a writable array and not a
    // string literal.
    char name[] = "/tmp/app_volume_XXXXXX";
    if (mkdtemp(name) != nullptr) {
        path_ = name;
    }
}

ScratchFolder::~ScratchFolder() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

ScratchTmpfs::ScratchTmpfs(unsigned long long sizeBytes) {
    if (path().empty() || !WhyNoPrivateMounts().empty()) {
        return;
    }
    const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0755";
    // A failed mount leaves mounted_ false and the empty folder in place, which the destructor
    // still removes.
    mounted_ = mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

ScratchTmpfs::~ScratchTmpfs() {
    if (mounted_) {
        umount2(path().c_str(), MNT_DETACH);
    }
}

std::string WhyNoPrivateMounts() {
    if (geteuid() != 0) {
        return "mounting a tmpfs needs root";
    }
    if (!InPrivateMountNamespace()) {
        return "no private mount namespace: " + PrivateMountNamespaceError();
    }
    return {};
}
