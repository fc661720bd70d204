// recover FOLDER: after an encryption of FOLDER was cut short (the tool killed, the
// machine switched off), finishes it or puts the folder back as it was, and says which.
#include <unistd.h>

#include <QFile>
#include <QString>
#include <iostream>

#include "app/workflows/folder/folder_recovery.h"
#include "app/workflows/folder/lock_folder_open.h"
#include "tools/tessaline-cli/cli_commands.h"

namespace {

// Loads the container on FOLDER itself, with the password asked as `mount` asks it, so
// that the recovery can look inside and finish there (or take it off again).
bool LoadForRecovery(const CliOptions& options, CDriverControl& driver, TerminalUser& user,
                     const HeaderKey& headerKey, const PasswordCodePage& codePage, const QString& folder,
                     const QString& container) {
    MountedVolumeList mounted;
    driver.GetVolumeList(&mounted);
    CLockFolderOpen open(driver, user, mounted, false, ProgramPath(), headerKey, codePage);
    if (open.ReadContainer(container) != 0) return false;
    if (const QString hint = open.Hint(); !hint.isEmpty()) {
        std::cerr << "密码提示:" << hint.toLocal8Bit().constData() << '\n';
    }
    SecretLine password(open.IsStrong() ? kStrongPasswordReadLimit : kPasswordReadLimit);
    if (!ReadPassword(options, QStringLiteral("密码"), &password)) return false;
    QString passwordText = QString::fromLocal8Bit(password.View().data(), static_cast<qsizetype>(password.View().size()));
    const bool loaded = open.Accept(folder, passwordText);
    passwordText.fill(QChar(0));
    if (!loaded) ::rmdir(QFile::encodeName(folder).constData());  // made for the mount, if at all: only when empty
    return loaded;
}

}  // namespace

int RunRecover(const CliOptions& options) {
    HeaderKey headerKey{};
    PasswordCodePage codePage;
    if (!LoadPasswordSettings(options, &headerKey, &codePage)) return kExitFailed;
    TerminalUser user(IsInteractive());
    CDriverControl driver;
    if (!OpenDriver(&driver, user)) return kExitFailed;

    const QString folder = AbsolutePath(options.operands[0]);
    const QString container = options.container ? AbsolutePath(*options.container) : QString();
    CFolderRecovery recovery(driver, user, headerKey);
    RecoveryResult result = recovery.Recover(folder, container);
    if (result == RecoveryResult::kLoadFirst && (options.passwordFromStdin || IsInteractive())) {
        if (LoadForRecovery(options, driver, user, headerKey, codePage, folder, recovery.ContainerPath())) {
            recovery.SetLoadedForRecovery(true);
            result = recovery.Recover(folder, recovery.ContainerPath());
        }
    }
    user.EndProgressLine();
    if (result == RecoveryResult::kLoadFirst) {
        std::cerr << "tessaline-cli: load it with 'tessaline-cli mount CONTAINER --access-path EMPTY-FOLDER',\n"
                     "  then run 'tessaline-cli recover' again, or give the password with --password-stdin\n";
    }
    return result == RecoveryResult::kNotDone || result == RecoveryResult::kLoadFirst ? kExitFailed : kExitOk;
}
