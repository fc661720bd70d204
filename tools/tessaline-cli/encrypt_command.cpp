// encrypt FOLDER: the folder checks, the container checks, the password page's rules,
// then the encryption procedure with a progress bar.
#include <QString>
#include <iostream>

#include "app/shell/folder_checks.h"
#include "app/workflows/folder/container_path.h"
#include "app/workflows/folder/folder_refusals.h"
#include "app/workflows/folder/lock_folder_create.h"
#include "crypto/secure_memory.h"
#include "tools/common/stop_signals.h"
#include "tools/tessaline-cli/cli_commands.h"
#include "tools/tessaline-cli/new_password.h"

int RunEncrypt(const CliOptions& options) {
    // Ctrl-C, SIGTERM and SIGHUP wait for the step in progress: the procedure then undoes
    // what it did (before the files moved) or finishes (after), never leaving a half.
    const StopSignals stop(StopSignals::Calls::kRestartCalls);
    HeaderKey headerKey{};
    PasswordCodePage codePage;
    if (!LoadPasswordSettings(options, &headerKey, &codePage)) return kExitFailed;
    TerminalUser user(IsInteractive());
    CDriverControl driver;
    if (!OpenDriver(&driver, user)) return kExitFailed;

    const QString folder = AbsolutePath(options.operands[0]);
    MountedVolumeList mounted;
    driver.GetVolumeList(&mounted);
    QString details;
    if (const int refusal = CheckFolderToEncrypt(folder, mounted, &details); refusal != 0) {
        ShowRefusal(user, FolderRefusal{refusal, details});
        return kExitFailed;
    }

    const QString containerText = options.container ? QString::fromLocal8Bit(options.container->c_str())
                                                    : DefaultContainerPath(folder);
    QString container;
    if (const int refusal = ValidateContainerPath(containerText, &container); refusal != 0) {
        user.ShowMessage(refusal);
        return kExitFailed;
    }

    const SecurePointer<PASSWORD_KEY> key = MakeSecure<PASSWORD_KEY>();
    if (!key) return kExitFailed;
    int32_t hintFlag = 0;
    QString hint;
    const bool strong = WantsStrongVolume(options);
    SecureBuffer strongPassword;
    size_t strongLength = 0;
    const bool read = strong ? ReadNewStrongPassword(options, codePage, user, &strongPassword, &strongLength,
                                                     &hintFlag, &hint)
                             : ReadNewPassword(options, codePage, user, key.get(), &hintFlag, &hint);
    if (!read) {
        return StopSignals::Requested() != 0 ? kExitStopped + StopSignals::Requested() : kExitFailed;
    }
    if (StopSignals::Requested() != 0) return kExitStopped + StopSignals::Requested();

    // The command line never opens file-manager windows.
    CLockFolderCreate procedure(driver, user, false, ProgramPath(), headerKey);
    procedure.SetParameters(folder, container, *key, hintFlag, hint);
    if (strong) {
        procedure.SetStrongPassword(
            std::string_view(reinterpret_cast<const char*>(strongPassword.data()), strongLength),
            NewSlotParameters(options));
    }
    if (procedure.EncryptFolder() != IDOK) {
        return StopSignals::Requested() != 0 ? kExitStopped + StopSignals::Requested() : kExitFailed;
    }
    user.EndProgressLine();  // the result goes on a line of its own
    std::cout << folder.toLocal8Bit().constData() << '\n';
    return kExitOk;
}
