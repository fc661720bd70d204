// mount CONTAINER: the container's record read and checked, its hint shown, the access
// path proposed unless one is given, the password asked once, the volume mounted.
#include <QString>
#include <iostream>

#include "app/workflows/folder/lock_folder_open.h"
#include "formats/mount_checks.h"
#include "tools/tessaline-cli/cli_commands.h"

namespace {

// Below the system's message 127 ("the volume could not be mounted"), the driver's own
// reason: a script or a user can act on it.
void PrintDriverRefusal(const CDriverControl& driver) {
    const NTSTATUS status = driver.LastMountStatus();
    if (NT_SUCCESS(status)) return;
    const char* reason = MountRefusalReason(status);
    std::cerr << "  driver: " << (reason != nullptr ? reason : "refused") << " (" << NtStatusName(status) << ")\n";
}

}  // namespace

int RunMount(const CliOptions& options) {
    HeaderKey headerKey{};
    PasswordCodePage codePage;
    if (!LoadPasswordSettings(options, &headerKey, &codePage)) return kExitFailed;
    TerminalUser user(IsInteractive());
    CDriverControl driver;
    if (!OpenDriver(&driver, user)) return kExitFailed;

    MountedVolumeList mounted;
    driver.GetVolumeList(&mounted);
    CLockFolderOpen procedure(driver, user, mounted, false, ProgramPath(), headerKey, codePage);
    if (procedure.ReadContainer(AbsolutePath(options.operands[0])) != 0) return kExitFailed;

    const QString hint = procedure.Hint();
    if (!hint.isEmpty()) {
        std::cerr << "密码提示:" << hint.toLocal8Bit().constData() << '\n';
    }
    const QString accessPath = options.accessPath ? AbsolutePath(*options.accessPath) : procedure.ProposeAccessPath();
    if (accessPath.isEmpty()) {
        std::cerr << "tessaline-cli: no access path to propose beside this container; give one with --access-path\n";
        return kExitFailed;
    }
    std::cerr << "访问路径: " << accessPath.toLocal8Bit().constData() << '\n';

    SecretLine password(procedure.IsStrong() ? kStrongPasswordReadLimit : kPasswordReadLimit);
    if (!ReadPassword(options, QStringLiteral("密码"), &password)) return kExitFailed;
    QString passwordText = QString::fromLocal8Bit(password.View().data(), static_cast<qsizetype>(password.View().size()));
    const bool mountedNow = procedure.Accept(accessPath, passwordText);
    passwordText.fill(QChar(0));
    if (!mountedNow) {
        PrintDriverRefusal(driver);
        return kExitFailed;
    }
    std::cout << accessPath.toLocal8Bit().constData() << '\n';
    return kExitOk;
}
