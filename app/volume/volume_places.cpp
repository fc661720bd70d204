#include "app/volume/volume_places.h"

#include <filesystem>
#include <string>

#include "app/volume/folder_walk.h"
#include "platform/system/device_handle.h"
#include "platform/system/shell_links.h"
#include "platform/system/system_directories.h"
#include "platform/system/volume_mount_points.h"
#include "platform/system/volume_paths.h"

using folder_walk::DisplayPath;
using folder_walk::LocalPath;

bool IsVolumeRoot(const QString& path) {
    const std::string local = LocalPath(path);
    std::string mountPoint;
    if (local.empty() || !GetVolumePathName(local, &mountPoint)) {
        return false;
    }
    // A path that does not exist cannot be a root; its nearest folder may be one.
    std::error_code failure;
    const std::filesystem::path resolved = std::filesystem::canonical(local, failure);
    return !failure && resolved.string() == mountPoint;
}

bool IsOutsideWindowsFolder(const QString& path) {
    return !IsInsideSystemDirectory(LocalPath(path), NamespaceRoot());
}

bool CreateShortcut(const QString& shortcutFile, const QString& target, const QString& /*iconFile*/) {
    return ::CreateShortcut(LocalPath(shortcutFile), LocalPath(target));
}

bool ResolveShortcut(const QString& shortcutFile, QString* target) {
    std::string text;
    if (!::ResolveShortcut(LocalPath(shortcutFile), &text)) {
        return false;
    }
    *target = DisplayPath(text);
    return true;
}

bool GetPartitionSpace(const QString& path, uint64_t* total, uint64_t* freeToCaller, QString* fileSystemName) {
    std::string mountPoint;
    std::string name;
    uint64_t available = 0;
    uint64_t size = 0;
    uint64_t allFree = 0;
    if (!GetVolumePathName(LocalPath(path), &mountPoint) || !GetVolumeFileSystemName(mountPoint, &name) ||
        !GetDiskFreeSpaceEx(mountPoint, &available, &size, &allFree)) {
        return false;
    }
    *total = size;
    *freeToCaller = available;
    *fileSystemName = QString::fromStdString(name);
    return true;
}

bool SetMountPoint(uint8_t letter, const QString& folder) {
    return letter >= 'A' && letter <= 'Z' &&
           SetVolumeMountPoint(NamespaceRoot(), LocalPath(folder), static_cast<char>(letter));
}

bool DeleteMountPoint(const QString& folder) { return DeleteVolumeMountPoint(LocalPath(folder)); }
