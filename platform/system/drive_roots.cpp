#include "platform/system/drive_roots.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>

#include <filesystem>

#include "platform/posix/mount_table.h"
#include "platform/system/logical_drives.h"
#include "platform/system/volume_device.h"

namespace fs = std::filesystem;

namespace {

constexpr int kProgramLimitMs = 60000;

bool IsMountPoint(const std::string& path) {
    for (const MountEntry& entry : ReadMountTable()) {
        if (entry.mountPoint == path) {
            return true;
        }
    }
    return false;
}

// Runs a program with an argument list (no shell); true when it exits with 0.
bool RunQuietly(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(kProgramLimitMs)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output != nullptr) {
        *output = process.readAllStandardOutput();
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// True when the block device refuses writes (a volume served read-only).
bool IsReadOnlyBlockDevice(const std::string& blockDevice) {
    const int fd = open(blockDevice.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int readOnly = 0;
    const bool known = ioctl(fd, BLKROGET, &readOnly) == 0;
    close(fd);
    return known && readOnly != 0;
}

bool MountFileSystem(const std::string& blockDevice, const std::string& type, const std::string& folder) {
    // A read-only volume mounts read-only; a read-write mount of it is refused.
    const bool readOnly = IsReadOnlyBlockDevice(blockDevice);
    if (type == "ntfs") {
        // "acl": owners, modes and POSIX ACLs are kept per file, as on a Linux file
        // system. Without a user mapping in the volume, ntfs-3g records Linux users
        // under its default mapping: the volume keeps them for Linux, Windows would see
        // foreign owners. Without the option every file would show as the mounting
        // user's (root's) and open to everyone.
        QStringList arguments{"-t", "ntfs-3g", "-o", readOnly ? "ro,acl" : "acl"};
        arguments << QString::fromStdString(blockDevice) << QString::fromStdString(folder);
        return RunQuietly("mount", arguments);
    }
    // A fresh ext4 volume would otherwise have all its inode tables zeroed in the
    // background, which writes (and so allocates) container space nobody asked for.
    const char* options = type == "ext4" && !readOnly ? "noinit_itable" : nullptr;
    const unsigned long flags = readOnly ? MS_RDONLY : 0;
    return mount(blockDevice.c_str(), folder.c_str(), type.c_str(), flags, options) == 0;
}

}  // namespace

std::string DriveRootFolder(const std::string& root, char letter) {
    return root + "/drives/" + std::string(1, letter);
}

std::string ProbeFileSystemType(const std::string& blockDevice) {
    QByteArray output;
    if (!RunQuietly("blkid", {"-p", "-o", "value", "-s", "TYPE", "--", QString::fromStdString(blockDevice)},
                    &output)) {
        return {};
    }
    return output.trimmed().toStdString();
}

bool ProbeFileSystem(const std::string& blockDevice, std::string* type, std::string* label) {
    type->clear();
    label->clear();
    QByteArray output;
    if (!RunQuietly("blkid", {"-p", "-o", "export", "--", QString::fromStdString(blockDevice)}, &output)) {
        return false;
    }
    // KEY=value lines; blkid escapes blanks and other shell characters with a backslash.
    for (const QByteArray& line : output.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0) continue;
        const QByteArray key = line.left(equals);
        QByteArray value;
        for (qsizetype i = equals + 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            value += line[i];
        }
        if (key == "TYPE") *type = value.toStdString();
        if (key == "LABEL") *label = value.toStdString();
    }
    return !type->empty();
}

bool DriveRootPath(const std::string& root, char letter, bool mountIfNeeded, std::string* path) {
    if (letter < 'A' || letter > 'Z') {
        return false;
    }
    if (DefinedDriveLetters(root).count(letter) == 0) {
        for (const ImplicitLetter& implicit : ImplicitLetters(root)) {
            if (implicit.letter == letter) {
                *path = implicit.mountPoint;
                return true;
            }
        }
        return false;
    }
    const std::string folder = DriveRootFolder(root, letter);
    if (IsMountPoint(folder)) {
        *path = folder;
        return true;
    }
    if (!mountIfNeeded) {
        return false;
    }
    std::string blockDevice;
    if (!BlockDeviceOfDriveLetter(root, letter, &blockDevice)) {
        return false;
    }
    const std::string type = ProbeFileSystemType(blockDevice);
    if (type.empty()) {
        return false;
    }
    std::error_code failure;
    fs::create_directories(folder, failure);
    if (failure || !MountFileSystem(blockDevice, type, folder)) {
        return false;
    }
    *path = folder;
    return true;
}

bool MountFileSystemAgain(const std::string& blockDevice, const std::string& mountType, const std::string& folder) {
    return MountFileSystem(blockDevice, mountType == "fuseblk" ? "ntfs" : mountType, folder);
}

void DetachDriveRoot(const std::string& root, char letter) {
    const std::string folder = DriveRootFolder(root, letter);
    // Everything stacked on the folder goes; a file system still in use lives on
    // until its last file is closed.
    while (IsMountPoint(folder) && umount2(folder.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0) {
    }
    rmdir(folder.c_str());
}
