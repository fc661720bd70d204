// nimbrelctl: creates containers and mounts, unmounts and lists volumes of the
// driver host (nimbrel) serving a namespace root.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/password_input.h"

// Exit statuses, documented in the help text.
enum NimbrelCtlExit : int {
    kCtlOk = 0,
    kCtlFailed = 1,            // refused or failed: the message says why
    kCtlUsage = 2,             // wrong command line
    kCtlDriverNotRunning = 3,  // no driver answers at the namespace root
};

enum class CtlCommand { None, Create, Mount, Unmount, List };

struct NimbrelCtlOptions {
    bool ShowHelp = false;
    std::string Root;  // empty: NamespaceRoot()
    CtlCommand Command = CtlCommand::None;
    std::string Container;          // create, mount
    uint64_t VolumeSize = 0;        // create
    std::string Hint;               // create (UTF-8, checked for length)
    std::string AccessPath;         // create, mount; empty when not given
    bool ReadOnly = false;          // mount
    bool PasswordFromStdin = false; // create, mount
    uint16_t DeviceNumber = 0;      // unmount
    bool Strong = false;            // create: --kind strong
    uint32_t KdfMemoryMiB = 0;      // create, strong: Argon2id memory; 0: calibrated
    uint32_t KdfPasses = 0;         // create, strong, with the memory: passes; 0: calibrated
};

// Parses the arguments after the program name. False, with a one-line reason, for a
// wrong command line.
bool ParseNimbrelCtlArguments(const std::vector<std::string>& arguments,
                              NimbrelCtlOptions* options, std::string* error);

// A size in bytes: digits, optionally followed by K, M, G or T (powers of 1024).
bool ParseByteCount(std::string_view text, uint64_t* bytes);

void PrintNimbrelCtlHelp(std::ostream& out);

// Reads one password line, showing prompt when it asks a terminal. False when no
// password can be read.
using PasswordPrompt = std::function<bool(std::string_view prompt, SecretLine* line)>;

// Runs one command: its result on out, messages (one line each) on err. Returns the
// exit status.
int RunNimbrelCtl(const NimbrelCtlOptions& options, const PasswordPrompt& readPassword,
                  std::ostream& out, std::ostream& err);
