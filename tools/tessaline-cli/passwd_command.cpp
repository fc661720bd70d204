// passwd CONTAINER|DEVICE: a strong volume's password changed in its key slots, mounted or
// not. The new slot is written and synced before any other slot is cleared, so a kill at
// any moment leaves the old password or the new one opening the volume, never neither.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cstring>
#include <iostream>
#include <vector>

#include "app/workflows/common/password_rules.h"
#include "crypto/secure_zero.h"
#include "formats/chunk_map.h"
#include "formats/key_slots.h"
#include "formats/layout.h"
#include "formats/volume_info_record.h"
#include "platform/posix/unique_fd.h"
#include "tools/tessaline-cli/cli_commands.h"

namespace {

// Enough to hold the key slots of either kind's header, and a device's whole header.
constexpr size_t kSlotHeaderBytes = kDeviceHeaderSize;

bool ReadAt(int fd, uint64_t offset, uint8_t* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool WriteAt(int fd, uint64_t offset, const void* bytes, size_t length) {
    return ::pwrite(fd, bytes, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
}

// Opens a volume and reads its header; false after saying why. *strong tells the kind.
bool OpenVolume(TerminalUser& user, const HeaderKey& headerKey, const std::string& path, int flags,
                UniqueFd* fd, std::vector<uint8_t>* header, VOLUME_INFO_BODY* body, bool* strong) {
    *fd = UniqueFd(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY));
    if (!*fd) {
        user.ShowMessage(kStringContainerUnreadable);
        return false;
    }
    header->assign(kSlotHeaderBytes, 0);
    if (!ReadAt(fd->get(), 0, header->data(), header->size()) ||
        ReadAnyVolumeInfoRecord(header->data(), body, strong, headerKey) != kVolumeInfoValid) {
        user.ShowMessage(kStringNotAContainer);
        return false;
    }
    return true;
}

void RefuseCompatible(const std::string& path) {
    std::cerr << "tessaline-cli: " << path
              << " is a volume of the compatible kind: its password is its data key, so a new password "
                 "would mean encrypting every byte again. Only strong volumes (encrypt --kind strong) "
                 "change their password.\n";
}

std::string_view View(const SecureBuffer& buffer, size_t length) {
    return {reinterpret_cast<const char*>(buffer.data()), length};
}

}  // namespace

int RunPasswd(const CliOptions& options) {
    HeaderKey headerKey{};
    PasswordCodePage codePage;
    if (!LoadPasswordSettings(options, &headerKey, &codePage)) return kExitFailed;
    TerminalUser user(IsInteractive());
    const std::string path = options.operands[0];

    UniqueFd fd;
    std::vector<uint8_t> header;
    VOLUME_INFO_BODY body;
    bool strong = false;
    if (!OpenVolume(user, headerKey, path, O_RDWR, &fd, &header, &body, &strong)) return kExitFailed;
    SecureZero(body);
    if (!strong) {
        RefuseCompatible(path);
        return kExitFailed;
    }
    const std::array<KEY_SLOT, kKeySlotCount> keySlots = LoadKeySlots(header.data());

    SecretLine oldLine(kStrongPasswordReadLimit), newLine(kStrongPasswordReadLimit), again(kStrongPasswordReadLimit);
    if (!ReadPassword(options, QStringLiteral("旧密码"), &oldLine) ||
        !ReadPassword(options, QStringLiteral("新密码"), &newLine) ||
        !ReadPassword(options, QStringLiteral("确认新密码"), &again)) {
        return kExitFailed;
    }
    auto text = [](const SecretLine& line) {
        return QString::fromLocal8Bit(line.View().data(), static_cast<qsizetype>(line.View().size()));
    };
    QString oldText = text(oldLine), newText = text(newLine), againText = text(again);
    const TypedPassword oldPassword(oldText, codePage, kVolumeKindStrong);
    SecureBuffer newPassword;
    size_t newLength = 0;
    int32_t hintFlag = 0;
    QString unusedHint;
    int refusal = oldPassword.Refusal();
    if (refusal == 0) {
        refusal = ValidateStrongPassword(newText, againText, QString(), &newPassword, &newLength, &hintFlag,
                                         &unusedHint, codePage);
    }
    oldText.fill(QChar(0));
    newText.fill(QChar(0));
    againText.fill(QChar(0));
    if (refusal != 0) {
        user.ShowMessage(refusal);
        return kExitFailed;
    }

    const SecurePointer<MASTER_KEY> master = MakeSecure<MASTER_KEY>();
    if (!master) return kExitFailed;
    const int opened = UnlockKeySlots(oldPassword.Bytes(), keySlots, master.get());
    if (opened < 0) {
        user.ShowMessage(kStringWrongPassword);
        return kExitFailed;
    }
    const KdfParameters parameters =
        options.kdfMemoryMiB ? NewSlotParameters(options) : SlotParameters(keySlots[static_cast<size_t>(opened)]);
    KEY_SLOT slot;
    if (!SealKeySlot(View(newPassword, newLength), *master, parameters, keySlots[static_cast<size_t>(opened)].VolumeId,
                     &slot)) {
        std::cerr << "tessaline-cli: no key could be derived (memory short?)\n";
        return kExitFailed;
    }

    // 1. The new slot, on disk for good, beside the old one.
    const uint32_t target = SlotForNewPassword(keySlots, static_cast<uint32_t>(opened));
    if (!WriteAt(fd.get(), kKeySlotAreaOffset + uint64_t{target} * kKeySlotSize, &slot, sizeof(slot)) ||
        ::fdatasync(fd.get()) != 0) {
        std::cerr << "tessaline-cli: the new key slot could not be written; the old password still opens " << path
                  << "\n";
        return kExitFailed;
    }
    // 2. Every other slot cleared: one password opens the volume, the new one.
    const KEY_SLOT empty{};
    bool cleared = true;
    for (uint32_t i = 0; i < kKeySlotCount; ++i) {
        if (i != target && KeySlotActive(keySlots[i])) {
            cleared = WriteAt(fd.get(), kKeySlotAreaOffset + uint64_t{i} * kKeySlotSize, &empty, sizeof(empty)) &&
                      cleared;
        }
    }
    if (!cleared || ::fdatasync(fd.get()) != 0) {
        std::cerr << "tessaline-cli: the new password opens " << path
                  << ", but an old key slot could not be cleared; run passwd again\n";
        return kExitFailed;
    }
    std::cout << path << '\n';
    return kExitOk;
}
