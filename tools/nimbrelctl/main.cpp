// nimbrelctl: a small administration tool for the driver host. See --help.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/nimbrelctl/nimbrelctl_app.h"
#include "version/version.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (IsVersionRequest(arguments)) {
        PrintVersion(std::cout, "nimbrelctl");
        return kCtlOk;
    }
    NimbrelCtlOptions options;
    std::string error;
    if (!ParseNimbrelCtlArguments(arguments, &options, &error)) {
        std::cerr << "nimbrelctl: " << error << " (try 'nimbrelctl --help')\n";
        return kCtlUsage;
    }
    const bool fromStdin = options.PasswordFromStdin;
    const PasswordPrompt readPassword = [fromStdin](std::string_view prompt, SecretLine* line) {
        // Without --password-stdin the password is typed, never piped in by accident.
        if (!fromStdin && !isatty(STDIN_FILENO)) {
            return false;
        }
        return ReadPasswordLine(STDIN_FILENO, STDERR_FILENO, line, prompt);
    };
    return RunNimbrelCtl(options, readPassword, std::cout, std::cerr);
}
