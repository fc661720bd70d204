// passwd CONTAINER|DEVICE: a strong volume's password changed in its key slots, mounted or
// not, by ChangeStrongPassword (app/workflows/common/key_slot_change.h): the new slot is
// written and synced before any other slot is cleared, so a kill at any moment leaves the
// old password or the new one opening the volume, never neither.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cstring>
#include <iostream>
#include <vector>

#include "app/workflows/common/key_slot_change.h"
#include "app/workflows/common/password_rules.h"
#include "formats/key_slots.h"
#include "platform/posix/unique_fd.h"
#include "tools/tessaline-cli/cli_commands.h"

namespace {

// Opens a volume and reads its header; false after saying why. *strong tells the kind.
bool OpenVolume(TerminalUser& user, const HeaderKey& headerKey, const std::string& path, int flags,
                UniqueFd* fd, std::vector<uint8_t>* header, bool* strong) {
    *fd = UniqueFd(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY));
    // The open failed with the flags the caller gave (read-write for passwd), so the header was
    // never read.
    if (!*fd) {
        user.ShowMessage(kStringContainerUnreadable);
        return false;
    }
    // ReadVolumeHeader uses headerKey to decide whether the bytes are a volume header at all and
    // sets *strong; this failure is reported apart from one to open.
    if (!ReadVolumeHeader(fd->get(), headerKey, header, strong)) {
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

// Only length bytes are viewed, not the whole SecureBuffer, so nothing past the validated password
// reaches ChangeStrongPassword.
std::string_view View(const SecureBuffer& buffer, size_t length) {
    return {reinterpret_cast<const char*>(buffer.data()), length};
}

}  // namespace

// The volume is opened, and refused when compatible, before any password is asked, so nobody types
// passwords for a volume that cannot change.
int RunPasswd(const CliOptions& options) {
    HeaderKey headerKey{};
    PasswordCodePage codePage;
    if (!LoadPasswordSettings(options, &headerKey, &codePage)) return kExitFailed;
    TerminalUser user(IsInteractive());
    const std::string path = options.operands[0];

    UniqueFd fd;
    std::vector<uint8_t> header;
    bool strong = false;
    if (!OpenVolume(user, headerKey, path, O_RDWR, &fd, &header, &strong)) return kExitFailed;
    if (!strong) {
        RefuseCompatible(path);
        return kExitFailed;
    }
    const std::array<KEY_SLOT, kKeySlotCount> keySlots = LoadKeySlots(header.data());

    // ReadPassword is called three times whether or not --password-stdin is set, unlike the
    // password page, which asks once in that case.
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
    // A nonzero Refusal for the old text stops before the new one is validated; whether it opens a
    // slot is learned only from ChangeStrongPassword.
    const TypedPassword oldPassword(oldText, codePage, kVolumeKindStrong);
    SecureBuffer newPassword;
    size_t newLength = 0;
    int32_t hintFlag = 0;
    QString unusedHint;
    int refusal = oldPassword.Refusal();
    if (refusal == 0) {
        // No hint is given, and hintFlag and unusedHint are never passed on, so this change writes
        // no hint.
        refusal = ValidateStrongPassword(newText, againText, QString(), &newPassword, &newLength, &hintFlag,
                                         &unusedHint, codePage);
    }
    // The QString copies are zeroed on both paths; from here the new password lives only in
    // newPassword.
    oldText.fill(QChar(0));
    newText.fill(QChar(0));
    againText.fill(QChar(0));
    if (refusal != 0) {
        user.ShowMessage(refusal);
        return kExitFailed;
    }

    // Parameters of its own only when asked for; else those of the slot the old password opens.
    const KdfParameters parameters = options.kdfMemoryMiB ? NewSlotParameters(options) : KdfParameters{};
    // NewSlotFailed leaves the old password opening the volume and OldSlotsLeft the new one, so
    // each gets its own message.
    switch (ChangeStrongPassword(fd.get(), keySlots, oldPassword.Bytes(), View(newPassword, newLength),
                                 options.kdfMemoryMiB ? &parameters : nullptr)) {
    case PasswordChange::Changed: break;
    case PasswordChange::WrongPassword: user.ShowMessage(kStringWrongPassword); return kExitFailed;
    case PasswordChange::NoKey:
        std::cerr << "tessaline-cli: no key could be derived (memory short?)\n";
        return kExitFailed;
    case PasswordChange::NewSlotFailed:
        std::cerr << "tessaline-cli: the new key slot could not be written; the old password still opens " << path
                  << "\n";
        return kExitFailed;
    case PasswordChange::OldSlotsLeft:
        std::cerr << "tessaline-cli: the new password opens " << path
                  << ", but an old key slot could not be cleared; run passwd again\n";
        return kExitFailed;
    }
    // On success only the path goes to standard output.
    std::cout << path << '\n';
    return kExitOk;
}
