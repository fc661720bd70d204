// What the commands of tessaline-cli share: their options, the driver client opened
// as the program opens it, passwords read from the terminal or standard input, paths
// made absolute.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/volume/driver_control.h"
#include "formats/header_key.h"
#include "formats/key_slots.h"
#include "formats/password_code_page.h"
#include "tools/common/password_input.h"
#include "tools/tessaline-cli/terminal_user.h"

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the system's message was printed
inline constexpr int kExitUsage = 2;
// Stopped by a signal before anything changed, or with everything undone: this plus the
// signal's number, as a shell reports a process that a signal ended.
inline constexpr int kExitStopped = 128;

struct CliOptions {
    std::string command;  // encrypt, mount, list, unmount, devices, encrypt-device, mount-device, recover, watch,
                        // passwd, header-backup, header-restore
    std::vector<std::string> operands;   // FOLDER, CONTAINER, PATH or DEVICE
    std::optional<std::string> container;
    std::optional<std::string> hint;
    std::optional<std::string> accessPath;
    std::optional<std::string> letter;  // a device volume's drive letter, "T" or "T:"
    std::optional<std::string> passwordEncoding;  // a code page iconv knows
    bool yes = false;                   // the data loss of encrypt-device confirmed
    bool passwordFromStdin = false;
    bool all = false;
    std::optional<std::string> kind;    // strong or compatible: the kind a new volume is made of
    std::optional<uint32_t> kdfMemoryMiB;  // Argon2id memory of a new key slot, instead of calibrating
    std::optional<uint32_t> kdfPasses;     // its passes (with --kdf-memory)
};

// Parses the command line (arguments after the program name). False with a one-line
// error for anything it does not know or a missing value.
bool ParseCliArguments(const std::vector<std::string>& arguments, CliOptions* options, std::string* error);

// The usage text.
std::string CliUsage();

// Opens the driver's control device; false after showing string 145 when not run as
// root, or string 102 when the driver host is not running.
bool OpenDriver(CDriverControl* driver, TerminalUser& user);

// What makes a typed password open a container, from this installation's settings file
// (the one the program beside us uses): the header key, and the code page passwords are
// converted to (PasswordCodePage, unless --password-encoding names one). False after
// saying why when the file gives a malformed key or an unknown code page, since
// containers made or opened under other ones than meant would not open elsewhere.
bool LoadPasswordSettings(const CliOptions& options, HeaderKey* key, PasswordCodePage* codePage);

// Reads one password: with --password-stdin one line of standard input, otherwise typed
// on the terminal without echo after the label of the dialog's field ("密码"). False
// (after saying why) when neither is possible.
bool ReadPassword(const CliOptions& options, const QString& fieldLabel, SecretLine* line);

// Whether a new volume is of the strong kind: --kind, else the settings file's VolumeKind.
bool WantsStrongVolume(const CliOptions& options);

// Argon2id parameters for a new key slot: --kdf-memory and --kdf-passes when given
// (the passes calibrated to about a second when only the memory is), else calibrated
// on this machine. Says on standard error what was chosen.
KdfParameters NewSlotParameters(const CliOptions& options);

// A path given on the command line as an absolute, clean path (not resolving links).
QString AbsolutePath(const std::string& path);

// True when a person can answer questions on this terminal.
bool IsInteractive();

// The program file that shortcuts take their icon from: this executable.
QString ProgramPath();
