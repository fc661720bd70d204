#include "app/workflows/common/mounted_password_change.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "app/volume/folder_walk.h"
#include "app/volume/mounted_volume.h"
#include "formats/layout.h"
#include "platform/posix/unique_fd.h"
#include "platform/system/nt_device_paths.h"

namespace {

// The store behind the volume, opened for reading and writing: a regular file for a
// container, a block device for a device. Invalid when it is neither or cannot be opened.
UniqueFd OpenBackingStore(const std::string& root, const OPEN_VOLUME_INFORMATION& volume) {
    std::string path;
    if (volume.DeviceBacked != 0) {
        const std::u16string name = WireText(volume.BackingPath).toStdU16String();
        if (!ResolveNtDevicePath(root, name, &path)) return {};
    } else {
        path = folder_walk::LocalPath(ContainerPathOf(volume));
    }
    if (path.empty()) return {};
    const auto expected = [&](const struct stat& info) {
        return volume.DeviceBacked != 0 ? S_ISBLK(info.st_mode) : S_ISREG(info.st_mode);
    };
    // Looked at before it is opened, so that whatever was put at a container's path since
    // (a fifo, a device node) is never opened by root; and again once open.
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0 || !expected(info)) return {};
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd || ::fstat(fd.get(), &info) != 0 || !expected(info)) return {};
    return fd;
}

}  // namespace

MountedPasswordChange ChangeMountedVolumePassword(const std::string& root, const OPEN_VOLUME_INFORMATION& volume,
                                                  const HeaderKey& headerKey, std::string_view oldPassword,
                                                  std::string_view newPassword) {
    if (volume.VolumeKind != kVolumeKindStrong) return MountedPasswordChange::NotStrong;
    const UniqueFd fd = OpenBackingStore(root, volume);
    if (!fd) return MountedPasswordChange::Unreadable;
    // The record must be the served volume's: a strong one of the same size (a device's
    // record counts its header, which the volume follows).
    std::vector<uint8_t> header;
    bool strong = false;
    uint64_t recordSize = 0;
    const uint64_t servedSize =
        static_cast<uint64_t>(volume.VolumeSize) + (volume.DeviceBacked != 0 ? kDeviceHeaderSize : 0);
    if (!ReadVolumeHeader(fd.get(), headerKey, &header, &strong, &recordSize) || !strong || recordSize != servedSize) {
        return MountedPasswordChange::NotTheVolume;
    }
    switch (ChangeStrongPassword(fd.get(), LoadKeySlots(header.data()), oldPassword, newPassword)) {
    case PasswordChange::Changed: return MountedPasswordChange::Changed;
    case PasswordChange::WrongPassword: return MountedPasswordChange::WrongPassword;
    case PasswordChange::NoKey: return MountedPasswordChange::NoKey;
    case PasswordChange::NewSlotFailed: return MountedPasswordChange::NewSlotFailed;
    case PasswordChange::OldSlotsLeft: return MountedPasswordChange::OldSlotsLeft;
    }
    return MountedPasswordChange::NewSlotFailed;
}
