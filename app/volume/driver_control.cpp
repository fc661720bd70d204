/*
 * Talks to the volume driver through one control-device handle and turns its answers into
 * mounted-volume rows. Open or Reconnect sets handle_ and root_; every request after that goes
 * through handle_ as a DeviceIoControl call. Each request returns false, 0 or an invalid-handle
 * status when handle_ is empty. GetFreeDeviceNumber reconnects before it allocates a device, and
 * MountVolume then uses that handle and records its status in lastMountStatus_. GetVolumeList asks
 * for each device by number and estimates each row's free space. IsOutsideMountedVolumes checks a
 * path against the places those rows are reached through.
 */
#include "app/volume/driver_control.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "app/volume/folder_utilities.h"
#include "app/volume/folder_walk.h"
#include "formats/control_codes.h"

using folder_walk::LocalPath;

namespace {

constexpr char16_t kControlDeviceName[] = u"\\\\.\\NimbrelA";

// Success is judged only by the NT status value, through NT_SUCCESS.
bool Succeeded(const IO_STATUS_BLOCK& result) { return NT_SUCCESS(result.Status); }

// The free bytes available to this caller on the file system holding path.
bool FreeBytesAvailable(const std::string& path, uint64_t* freeBytes) {
    struct statvfs info{};
    if (statvfs(path.c_str(), &info) != 0) {
        return false;
    }
    *freeBytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    return true;
}

bool IsFolder(const std::string& path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The target of the shortcut "<folder>.lnk" (a symbolic link to a drive root), one
// trailing separator removed.
bool ReadShortcut(const QString& folder, std::string* target) {
    // readlink does not add a terminator. A result that fills the whole 4096-byte buffer may have
    // been cut short, so it is refused.
    const std::string link = LocalPath(folder + QStringLiteral(".lnk"));
    std::vector<char> text(4096);
    const ssize_t length = readlink(link.c_str(), text.data(), text.size());
    if (length <= 0 || static_cast<size_t>(length) >= text.size()) {
        return false;
    }
    target->assign(text.data(), static_cast<size_t>(length));
    // A target of "/" alone keeps its slash.
    if (target->size() > 1 && target->back() == '/') {
        target->pop_back();
    }
    return true;
}

// The folder of drive root X:\ under the namespace root.
std::string DriveRoot(const std::string& root, uint8_t letter) {
    // With root "/ns" and letter 'E', this gives "/ns/drives/E".
    return root + "/drives/" + static_cast<char>(letter);
}

bool IsDriveLetter(uint8_t letter) { return letter >= 'A' && letter <= 'Z'; }

}  // namespace

// Stops at the first zero, or at kPathChars when the field holds no zero.
QString WireText(const char16_t (&field)[kPathChars]) {
    const auto end = std::find(field, field + kPathChars, u'\0');
    return QString::fromUtf16(field, end - field);
}

QString ContainerPathOf(const OPEN_VOLUME_INFORMATION& volume) {
    // Drops the first four characters whatever they are.
    constexpr int kNtPrefixChars = 4;  // "\??\" before a container's own path
    return WireText(volume.BackingPath).mid(kNtPrefixChars);
}

// Close runs first, so if the open fails no old handle is left behind. handle_ is set only when
// the open succeeds.
void CDriverControl::Open() {
    InstallSystemResolvers();
    Close();
    root_ = NamespaceRoot();
    std::unique_ptr<DeviceHandle> handle;
    if (NT_SUCCESS(DeviceHandle::Open(root_, kControlDeviceName, &handle))) {
        handle_ = std::move(handle);
    }
}

void CDriverControl::Close() { handle_.reset(); }

// A device-count request tests the connection. The handle is reopened when it is missing or when
// that request fails.
bool CDriverControl::Reconnect() {
    uint16_t count = 0;
    if (handle_ && GetDeviceCount(&count)) {
        return true;
    }
    // The connection of a host that has ended stays broken; a new host listens anew.
    Open();
    return handle_ && GetDeviceCount(&count);
}

// count is zeroed first. An answer of any other size than two bytes counts as a failure.
bool CDriverControl::GetDeviceCount(uint16_t* count) {
    *count = 0;
    if (!handle_) {
        return false;
    }
    uint16_t answer = 0;
    uint32_t returned = 0;
    if (!Succeeded(handle_->DeviceIoControl(IOCTL_VDISK_DEVICE_COUNT, nullptr, 0, &answer, sizeof(answer), &returned)) ||
        returned != sizeof(answer)) {
        return false;
    }
    *count = answer;
    return true;
}

// Returns 0 for any failure. The one-byte wish is widened to the 16-bit field the request carries.
uint16_t CDriverControl::GetFreeDeviceNumber(uint8_t readOnlyWish) {
    // The first request of every mount: a dialog that stayed open while the host was
    // started again reaches the new host here, as the window's commands do.
    if (!Reconnect()) {
        return 0;
    }
    const uint16_t wish = readOnlyWish;
    uint16_t device = 0;
    uint32_t returned = 0;
    if (!Succeeded(handle_->DeviceIoControl(IOCTL_VDISK_ALLOCATE_DEVICE, &wish, sizeof(wish), &device, sizeof(device),
                                            &returned)) ||
        returned != sizeof(device)) {
        return 0;
    }
    return device;
}

// lastMountStatus_ keeps the driver's status, or STATUS_INVALID_HANDLE when there is no handle, so
// that callers can read why a mount failed.
bool CDriverControl::MountVolume(const MOUNT_REQUEST& request) {
    lastMountStatus_ = handle_ ? handle_->DeviceIoControl(IOCTL_VDISK_MOUNT, &request, sizeof(request), nullptr, 0).Status
                               : STATUS_INVALID_HANDLE;
    return NT_SUCCESS(lastMountStatus_);
}

bool CDriverControl::MountVolume(const STRONG_MOUNT_REQUEST& request) {
    // A request that is not strong is sent as its plain MOUNT_REQUEST part, which is the smaller
    // structure.
    if (request.Request.Volume.VolumeKind != kVolumeKindStrong) return MountVolume(request.Request);
    lastMountStatus_ = handle_ ? handle_->DeviceIoControl(IOCTL_VDISK_MOUNT, &request, sizeof(request), nullptr, 0).Status
                               : STATUS_INVALID_HANDLE;
    return NT_SUCCESS(lastMountStatus_);
}

bool CDriverControl::UnmountVolume(uint16_t deviceNumber) {
    return handle_ &&
           Succeeded(handle_->DeviceIoControl(IOCTL_VDISK_UNMOUNT, &deviceNumber, sizeof(deviceNumber), nullptr, 0));
}

// activity is zeroed first, so a caller sees zeros after any failure.
bool CDriverControl::GetVolumeActivity(uint16_t deviceNumber, VOLUME_ACTIVITY* activity) {
    *activity = VOLUME_ACTIVITY{};
    uint32_t returned = 0;
    return handle_ &&
           Succeeded(handle_->DeviceIoControl(IOCTL_VDISK_QUERY_ACTIVITY, &deviceNumber, sizeof(deviceNumber), activity,
                                              sizeof(*activity), &returned)) &&
           returned == sizeof(*activity);
}

// Each number from 0 to count-1 is queried. A number that does not answer with a full record is
// skipped, so the list can be shorter than count.
bool CDriverControl::GetVolumeList(MountedVolumeList* list) {
    list->clear();
    uint16_t count = 0;
    // A host started again since the last request listens anew.
    if (!GetDeviceCount(&count) && !(Reconnect() && GetDeviceCount(&count))) {
        return false;
    }
    for (uint32_t number = 0; number < count; ++number) {
        const uint16_t device = static_cast<uint16_t>(number);
        MOUNTED_VOLUME row{};
        uint32_t returned = 0;
        if (!Succeeded(handle_->DeviceIoControl(IOCTL_VDISK_QUERY_VOLUME, &device, sizeof(device), &row.Volume,
                                                sizeof(row.Volume), &returned)) ||
            returned != sizeof(row.Volume)) {
            continue;
        }
        row.DeviceNumber = device;
        row.TotalSize = static_cast<uint64_t>(row.Volume.VolumeSize);
        FillFreeSpace(&row);
        list->push_back(row);
    }
    return true;
}

void CDriverControl::FillFreeSpace(MOUNTED_VOLUME* row) const {
    // Without any measurement, free space is taken as 90% of the total: a 1000 MB volume shows 900
    // MB.
    row->FreeSpace = row->TotalSize * 90 / 100;
    uint64_t available = 0;
    if (row->Volume.DeviceBacked != 0) {
        // Only a mounted drive root tells the volume's own free space; an unmounted
        // folder would report the file system that holds the namespace root.
        const std::string driveRoot = DriveRoot(root_, row->Volume.AccessLetter);
        if (IsDriveLetter(row->Volume.AccessLetter) && folder_walk::IsMountRoot(driveRoot) &&
            FreeBytesAvailable(driveRoot, &available)) {
            row->FreeSpace = available;
        }
        return;
    }
    const QString container = ContainerPathOf(row->Volume);
    if (container.isEmpty() || !FreeBytesAvailable(LocalPath(container), &available)) {
        return;
    }
    // A container volume cannot have more free space than the file system holding its container.
    // With a 10 GB total and 4 GB free on the host, the 9 GB estimate drops to 4 GB.
    if (row->TotalSize > available) {
        row->FreeSpace = available;
    }
    const QString accessPath = WireText(row->Volume.AccessPath);
    std::string target;
    // An access path that is not a folder may be a shortcut to a mounted drive root. The row then
    // keeps the smaller of the two free-space figures.
    if (!accessPath.isEmpty() && !IsFolder(LocalPath(accessPath)) && ReadShortcut(accessPath, &target) &&
        folder_walk::IsMountRoot(target) && FreeBytesAvailable(target, &available)) {
        row->FreeSpace = std::min(row->FreeSpace, available);
    }
}

// Returns false as soon as path lies within the place of any volume. That place is a device's
// drive root, a folder access path, or the target of a shortcut access path. Rows whose place
// cannot be found are ignored.
bool IsOutsideMountedVolumes(const QString& path, const MountedVolumeList& list) {
    const std::string root = NamespaceRoot();
    for (const MOUNTED_VOLUME& row : list) {
        QString place;
        if (row.Volume.DeviceBacked != 0) {
            if (IsDriveLetter(row.Volume.AccessLetter)) {
                place = folder_walk::DisplayPath(DriveRoot(root, row.Volume.AccessLetter));
            }
        } else {
            const QString accessPath = WireText(row.Volume.AccessPath);
            std::string target;
            if (!accessPath.isEmpty() && IsFolder(LocalPath(accessPath))) {
                place = accessPath;
            } else if (!accessPath.isEmpty() && ReadShortcut(accessPath, &target)) {
                place = folder_walk::DisplayPath(target);
            }
        }
        // An empty place would read as "/" and swallow every path.
        if (!place.isEmpty() && !IsPathOutside(path, place, false)) {
            return false;
        }
    }
    return true;
}
