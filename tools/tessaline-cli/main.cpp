// tessaline-cli: encrypted folders and devices from the command line, for scripts and for machines
// without a desktop. The same procedures as the program's dialogs; see --help.
#include <iostream>
#include <string>
#include <vector>

#include "tools/tessaline-cli/cli_commands.h"
#include "version/version.h"

int main(int argc, char** argv) {
    // The program's own name is left out of the arguments.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (IsVersionRequest(arguments)) {
        PrintVersion(std::cout, "tessaline-cli");
        return kExitOk;
    }
    // Help is recognised only as the first argument and goes to standard output with success; a
    // parse error prints the usage to standard error and exits with kExitUsage instead.
    if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << CliUsage();
        return kExitOk;
    }
    CliOptions options;
    std::string error;
    if (!ParseCliArguments(arguments, &options, &error)) {
        std::cerr << "tessaline-cli: " << error << "\n" << CliUsage();
        return kExitUsage;
    }
    // Each known command name goes to its own Run function, which returns the exit status
    // directly.
    if (options.command == "encrypt") return RunEncrypt(options);
    if (options.command == "mount") return RunMount(options);
    if (options.command == "list") return RunList(options);
    if (options.command == "devices") return RunDevices(options);
    if (options.command == "encrypt-device") return RunEncryptDevice(options);
    if (options.command == "mount-device") return RunMountDevice(options);
    if (options.command == "recover") return RunRecover(options);
    if (options.command == "watch") return RunWatch(options);
    if (options.command == "passwd") return RunPasswd(options);
    if (options.command == "header-backup") return RunHeaderBackup(options);
    if (options.command == "header-restore") return RunHeaderRestore(options);
    // Any command name not matched above reaches RunUnmount; no check of the name happens here.
    return RunUnmount(options);
}
