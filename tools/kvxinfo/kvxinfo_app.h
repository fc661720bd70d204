// kvxinfo: reports what the header of a container file or encrypted device holds,
// and optionally checks a password against it. It never writes.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "formats/password_code_page.h"
#include "tools/common/password_input.h"

// Exit statuses. When several apply, the first in this order wins:
// usage, unreadable, no valid record, wrong password, damage found.
enum KvxInfoExit : int {
    kExitOk = 0,             // record valid, no damage found (and the password matches)
    kExitWrongPassword = 1,  // does not match, or would be refused (empty, 32 bytes or more)
    kExitUsage = 2,          // wrong command line
    kExitUnreadable = 3,     // the file or the password cannot be read, or is too short
    kExitNoValidRecord = 4,  // no record (magic missing) or a damaged record (checksum wrong)
    kExitDamaged = 5,        // the record is valid but something else is damaged
};

struct KvxInfoOptions {
    std::string Path;
    bool CheckPassword = false;
    // With --password-encoding: the code page the typed password is converted to (a
    // container made on a Chinese Windows system holds GBK bytes); else the bytes as typed.
    std::optional<PasswordCodePage> PasswordEncoding;
    bool ShowHelp = false;
};

// Parses the arguments after the program name. False, with a one-line reason, for a
// wrong command line.
bool ParseKvxInfoArguments(const std::vector<std::string>& arguments, KvxInfoOptions* options,
                           std::string* error);

void PrintKvxInfoHelp(std::ostream& out);

// Reads the password to check; false when it cannot be read.
using PasswordReader = std::function<bool(SecretLine*)>;

// Runs one report: findings on out, errors as one line on err. Returns the exit status.
int RunKvxInfo(const KvxInfoOptions& options, const PasswordReader& readPassword,
               std::ostream& out, std::ostream& err);
