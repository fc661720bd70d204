// recover FOLDER: after an encryption of FOLDER was cut short (the tool killed, the
// machine switched off), finishes it or puts the folder back as it was, and says which.
#include <QString>
#include <iostream>

#include "app/workflows/folder/folder_recovery.h"
#include "tools/tessaline-cli/cli_commands.h"

int RunRecover(const CliOptions& options) {
    HeaderKey headerKey{};
    PasswordCodePage codePage;  // not used: a recovery asks for no password
    if (!LoadPasswordSettings(options, &headerKey, &codePage)) return kExitFailed;
    TerminalUser user(IsInteractive());
    CDriverControl driver;
    if (!OpenDriver(&driver, user)) return kExitFailed;

    const QString container = options.container ? AbsolutePath(*options.container) : QString();
    CFolderRecovery recovery(driver, user, headerKey);
    const RecoveryResult result = recovery.Recover(AbsolutePath(options.operands[0]), container);
    user.EndProgressLine();
    if (result == RecoveryResult::kLoadFirst) {
        std::cerr << "tessaline-cli: load it with 'tessaline-cli mount CONTAINER --access-path EMPTY-FOLDER',\n"
                     "  then run 'tessaline-cli recover' again\n";
    }
    return result == RecoveryResult::kNotDone || result == RecoveryResult::kLoadFirst ? kExitFailed : kExitOk;
}
