// The commands of tessaline-cli. Each returns the tool's exit status.
#pragma once

#include "tools/tessaline-cli/cli_support.h"

// Callers pass options that ParseCliArguments accepted, and it has already checked the operand
// count for the command. The device commands read operands[0] on the strength of that check.
int RunEncrypt(const CliOptions& options);
int RunMount(const CliOptions& options);
int RunList(const CliOptions& options);
// The parser gives unmount exactly one of a single PATH or --all, never both.
int RunUnmount(const CliOptions& options);
int RunDevices(const CliOptions& options);
int RunEncryptDevice(const CliOptions& options);
int RunMountDevice(const CliOptions& options);
int RunRecover(const CliOptions& options);
int RunWatch(const CliOptions& options);
int RunPasswd(const CliOptions& options);
int RunHeaderBackup(const CliOptions& options);
int RunHeaderRestore(const CliOptions& options);
