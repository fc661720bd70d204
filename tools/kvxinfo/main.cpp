// kvxinfo FILE [--check-password]: a read-only diagnostic of a backing store's header.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/kvxinfo/kvxinfo_app.h"
#include "version/version.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Checked before parsing, which would otherwise refuse --version as an unknown option.
    if (IsVersionRequest(arguments)) {
        PrintVersion(std::cout, "kvxinfo");
        return kExitOk;
    }
    KvxInfoOptions options;
    std::string error;
    if (!ParseKvxInfoArguments(arguments, &options, &error)) {
        std::cerr << "kvxinfo: " << error << " (try 'kvxinfo --help')\n";
        return kExitUsage;
    }
    // The reader takes standard input for the password and standard error as its second
    // descriptor, leaving standard output to the report.
    const PasswordReader fromStandardInput = [](SecretLine* line) {
        return ReadPasswordLine(STDIN_FILENO, STDERR_FILENO, line);
    };
    return RunKvxInfo(options, fromStandardInput, std::cout, std::cerr);
}
