// header-backup VOLUME FILE and header-restore VOLUME FILE: a strong volume's header
// region (record, key slots, a container's chunk maps, the fill around them) copied to a
// new file, and written back after a password has opened the copy's key slots and the
// copy has been shown to belong to that volume. See docs/container-format.md.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "app/workflows/common/password_rules.h"
#include "formats/header_backup.h"
#include "formats/key_slots.h"
#include "formats/volume_info_record.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/whole_transfers.h"
#include "platform/system/volume_store_claim.h"
#include "tools/tessaline-cli/cli_commands.h"

namespace {

QString Local(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A strong volume's header region, read from an open volume or backup file.
struct HeaderRegion {
    std::vector<uint8_t> bytes;
    VOLUME_INFO_BODY body{};
    bool recordValid = false;  // the record reads, and is a strong volume's
};

// Reads the record from the first 64 KiB, then the whole region it names. False when
// even the first 64 KiB cannot be read; a record that does not read leaves the first
// 64 KiB in bytes and recordValid false.
bool ReadHeaderRegion(int fd, const HeaderKey& headerKey, HeaderRegion* region) {
    region->bytes.assign(kDeviceHeaderSize, 0);
    if (ReadWholeRange(fd, region->bytes.data(), kDeviceHeaderSize, 0) !=
        static_cast<ssize_t>(kDeviceHeaderSize)) {
        return false;
    }
    bool strong = false;
    region->recordValid =
        ReadAnyVolumeInfoRecord(region->bytes.data(), &region->body, &strong, headerKey) == kVolumeInfoValid && strong;
    if (!region->recordValid) return true;
    const uint64_t size = HeaderRegionSize(region->body);
    region->bytes.resize(size);
    return ReadWholeRange(fd, region->bytes.data(), size, 0) == static_cast<ssize_t>(size);
}

// Flushes the folder that holds path, so that a new name in it survives a power loss.
bool SyncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

void RefuseCompatible(TerminalUser& user, const std::string& path) {
    user.ShowText(Local(path) + QStringLiteral(" 是兼容类型的加密卷:它的密码就是数据密钥,头部没有密钥槽可以备份。"
                                                "头部备份只用于强加密卷(encrypt --kind strong)。"));
}

// Opens a volume and reads its header region; false after saying why.
bool OpenStrongVolume(TerminalUser& user, const HeaderKey& headerKey, const std::string& path, int flags,
                      UniqueFd* fd, HeaderRegion* region) {
    *fd = UniqueFd(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!*fd) {
        const int error = errno;
        user.ShowMessage(error == EBUSY ? kStringVolumeInUse : kStringContainerUnreadable);
        std::cerr << "tessaline-cli: " << path << ": " << std::strerror(error) << '\n';
        return false;
    }
    if (!ReadHeaderRegion(fd->get(), headerKey, region)) {
        user.ShowMessage(kStringContainerUnreadable);
        return false;
    }
    if (!region->recordValid) {
        VOLUME_INFO_BODY body;
        bool strong = false;
        if (ReadAnyVolumeInfoRecord(region->bytes.data(), &body, &strong, headerKey) == kVolumeInfoValid) {
            RefuseCompatible(user, path);
        } else {
            user.ShowMessage(kStringNotAContainer);
        }
        return false;
    }
    return true;
}

// Reads a backup file whole: exactly the region its own record names. False after saying why.
bool ReadBackupFile(TerminalUser& user, const HeaderKey& headerKey, const std::string& path, HeaderRegion* backup) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0) {
        user.ShowText(QStringLiteral("读取头部备份文件失败:") + Local(path) + QStringLiteral(": ") + ErrnoText(errno));
        return false;
    }
    if (!S_ISREG(status.st_mode) || !ReadHeaderRegion(fd.get(), headerKey, backup) || !backup->recordValid ||
        static_cast<uint64_t>(status.st_size) != backup->bytes.size()) {
        user.ShowText(Local(path) + QStringLiteral(" 不是强加密卷的头部备份文件"));
        return false;
    }
    return true;
}

// The password, asked after the backup's hint; the index of the backup's slot it opens,
// or -1 after saying why.
int OpenBackupSlots(const CliOptions& options, const PasswordCodePage& codePage, TerminalUser& user,
                    const HeaderRegion& backup, const std::array<KEY_SLOT, kKeySlotCount>& keySlots) {
    const std::u16string hint = LoadTextField(backup.body.Hint);
    if (backup.body.HintFlag != 0 && !hint.empty()) {
        std::cerr << "密码提示:" << QString::fromStdU16String(hint).toLocal8Bit().constData() << '\n';
    }
    SecretLine line(kStrongPasswordReadLimit);
    if (!ReadPassword(options, QStringLiteral("密码"), &line)) return -1;
    QString text = QString::fromLocal8Bit(line.View().data(), static_cast<qsizetype>(line.View().size()));
    const TypedPassword password(text, codePage, kVolumeKindStrong);
    text.fill(QChar(0));
    if (const int refusal = password.Refusal(); refusal != 0) {
        user.ShowMessage(refusal);
        return -1;
    }
    const SecurePointer<MASTER_KEY> master = MakeSecure<MASTER_KEY>();
    if (!master) return -1;
    const int opened = UnlockKeySlots(password.Bytes(), keySlots, master.get());
    if (opened < 0) user.ShowMessage(kStringWrongPassword);
    return opened;
}

}  // namespace

int RunHeaderBackup(const CliOptions& options) {
    HeaderKey headerKey{};
    PasswordCodePage codePage;
    if (!LoadPasswordSettings(options, &headerKey, &codePage)) return kExitFailed;
    TerminalUser user(IsInteractive());
    const std::string& volumePath = options.operands[0];
    const std::string& backupPath = options.operands[1];

    UniqueFd volume;
    HeaderRegion region;
    if (!OpenStrongVolume(user, headerKey, volumePath, O_RDONLY, &volume, &region)) return kExitFailed;
    bool anySlot = false;
    for (const KEY_SLOT& slot : LoadKeySlots(region.bytes.data())) anySlot = anySlot || KeySlotActive(slot);
    if (!anySlot) {
        user.ShowText(Local(volumePath) + QStringLiteral(" 没有可用的密钥槽,这样的头部备份无法打开"));
        return kExitFailed;
    }

    // A new file only, never through a link, readable by its owner alone (it holds the
    // key slots a guesser would work on). Made as the command runs, as containers are.
    UniqueFd file(
        ::open(backupPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!file) {
        const int error = errno;
        if (error == EEXIST) {
            user.ShowMessage(kStringContainerExists);
        } else {
            user.ShowText(QStringLiteral("创建头部备份文件失败:") + Local(backupPath) + QStringLiteral(": ") +
                          ErrnoText(error));
        }
        return kExitFailed;
    }
    const bool written = ::fchmod(file.get(), 0600) == 0 &&
                         WriteWholeRange(file.get(), region.bytes.data(), region.bytes.size(), 0) ==
                             static_cast<ssize_t>(region.bytes.size()) &&
                         ::fsync(file.get()) == 0;
    const int error = errno;
    file = UniqueFd();
    if (!written || !SyncFolderOf(backupPath)) {
        ::unlink(backupPath.c_str());  // ours: made above with O_EXCL
        user.ShowText(QStringLiteral("写入头部备份文件失败:") + Local(backupPath) + QStringLiteral(": ") +
                      ErrnoText(written ? errno : error));
        return kExitFailed;
    }
    std::cout << backupPath << '\n';
    return kExitOk;
}

int RunHeaderRestore(const CliOptions& options) {
    HeaderKey headerKey{};
    PasswordCodePage codePage;
    if (!LoadPasswordSettings(options, &headerKey, &codePage)) return kExitFailed;
    TerminalUser user(IsInteractive());
    const std::string& volumePath = options.operands[0];
    const std::string& backupPath = options.operands[1];

    HeaderRegion backup;
    if (!ReadBackupFile(user, headerKey, backupPath, &backup)) return kExitFailed;

    // Claimed as the driver claims a volume it mounts: a mounted volume is refused here,
    // and none can be mounted until this command ends.
    UniqueFd volume;
    switch (ClaimVolumeStore(volumePath, &volume)) {
        case StoreClaim::Claimed:
            break;
        case StoreClaim::InUse:
            user.ShowText(Local(volumePath) + QStringLiteral(" 正在使用中(已加载或已挂载),请先卸载再恢复头部"));
            return kExitFailed;
        case StoreClaim::Failed: {
            const int error = errno;
            user.ShowMessage(kStringContainerUnreadable);
            std::cerr << "tessaline-cli: " << volumePath << ": " << std::strerror(error) << '\n';
            return kExitFailed;
        }
    }
    HeaderRegion current;
    current.bytes.resize(backup.bytes.size());
    if (ReadWholeRange(volume.get(), current.bytes.data(), current.bytes.size(), 0) !=
        static_cast<ssize_t>(current.bytes.size())) {
        user.ShowMessage(kStringNotAContainer);
        return kExitFailed;
    }
    // A record that still reads must describe what the backup describes.
    auto refuseStranger = [&] {
        user.ShowText(Local(backupPath) + QStringLiteral(" 不是这个加密卷的头部备份,未做任何修改"));
        return kExitFailed;
    };
    bool strong = false;
    if (ReadAnyVolumeInfoRecord(current.bytes.data(), &current.body, &strong, headerKey) == kVolumeInfoValid) {
        if (!strong) {
            RefuseCompatible(user, volumePath);
            return kExitFailed;
        }
        if (current.body.VolumeSize != backup.body.VolumeSize || current.body.ChunkSize != backup.body.ChunkSize) {
            return refuseStranger();
        }
    }

    const std::array<KEY_SLOT, kKeySlotCount> keySlots = LoadKeySlots(backup.bytes.data());
    const int opened = OpenBackupSlots(options, codePage, user, backup, keySlots);
    if (opened < 0) return kExitFailed;
    // The identifier is bound to the slot by its tag: the password just proved it.
    if (!HeaderBackupBelongsToVolume(current.bytes, backup.bytes, keySlots[static_cast<size_t>(opened)].VolumeId)) {
        return refuseStranger();
    }
    std::vector<uint8_t> restored = backup.bytes;
    if (backup.body.ChunkSize != 0) {
        switch (ChooseChunkMapsToRestore(current.bytes, backup.bytes)) {
            case ChunkMapsToRestore::kVolumes:
                std::memcpy(restored.data() + kPrimaryMapOffset, current.bytes.data() + kPrimaryMapOffset,
                            2 * (kBackupMapOffset - kPrimaryMapOffset));
                break;
            case ChunkMapsToRestore::kBackups: break;
            case ChunkMapsToRestore::kConflict: return refuseStranger();
        }
    }

    if (WriteWholeRange(volume.get(), restored.data(), restored.size(), 0) !=
            static_cast<ssize_t>(restored.size()) ||
        ::fsync(volume.get()) != 0) {
        user.ShowText(QStringLiteral("写入加密卷头部失败:") + Local(volumePath) + QStringLiteral(": ") +
                      ErrnoText(errno) + QStringLiteral("。备份文件没有改变,可以再次恢复。"));
        return kExitFailed;
    }
    std::cout << volumePath << '\n';
    return kExitOk;
}
