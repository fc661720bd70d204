/*
 * Parses tessaline-cli's command line into CliOptions and supplies the steps the commands share
 * before they act: loading the header key and password code page, opening the driver as root,
 * choosing the kind of a new volume and its Argon2id parameters, and reading passwords.
 * ParseCliArguments first collects options and operands in one pass. It then checks the operand
 * count for the command, then each option against the commands that use it. The settings file is
 * found from the directory of ProgramPath, and LoadPasswordSettings and WantsStrongVolume each
 * load it on their own. NewSlotParameters relies on the parser's rule that passes come only
 * together with memory.
 */
#include "tools/tessaline-cli/cli_support.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/settings/app_settings.h"
#include "res/string_table.h"
#include "tools/common/stop_signals.h"

// The first argument is always taken as the command, even if it looks like an option. On false,
// *error holds the first problem found, and options may already be partly filled.
bool ParseCliArguments(const std::vector<std::string>& arguments, CliOptions* options, std::string* error) {
    if (arguments.empty()) {
        *error = "no command given";
        return false;
    }
    options->command = arguments[0];
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Takes the next argument as the value and moves i past it, so that value is never read as
        // an option. For example, "--hint --yes" makes "--yes" the hint. A repeated option keeps
        // its last value.
        auto value = [&](std::optional<std::string>* target) {
            if (i + 1 >= arguments.size()) {
                *error = "option " + argument + " needs a value";
                return false;
            }
            *target = arguments[++i];
            return true;
        };
        if (argument == "--container") {
            if (!value(&options->container)) return false;
        } else if (argument == "--hint") {
            if (!value(&options->hint)) return false;
        } else if (argument == "--access-path") {
            if (!value(&options->accessPath)) return false;
        } else if (argument == "--password-encoding") {
            if (!value(&options->passwordEncoding)) return false;
            // An empty value is refused before any lookup. Any other name must be one that
            // PasswordCodePage::Named recognizes.
            if (options->passwordEncoding->empty() || !PasswordCodePage::Named(*options->passwordEncoding)) {
                *error = "unknown password encoding '" + *options->passwordEncoding + "'";
                return false;
            }
        } else if (argument == "--letter") {
            if (!value(&options->letter)) return false;
        } else if (argument == "--yes") {
            options->yes = true;
        } else if (argument == "--password-stdin") {
            options->passwordFromStdin = true;
        } else if (argument == "--all") {
            options->all = true;
        } else if (argument == "--kind") {
            if (!value(&options->kind)) return false;
            if (*options->kind != "strong" && *options->kind != "compatible") {
                *error = "--kind is strong or compatible";
                return false;
            }
        } else if (argument == "--kdf-memory" || argument == "--kdf-passes") {
            std::optional<std::string> text;
            if (!value(&text)) return false;
            char* end = nullptr;
            // Only base-10 digits pass, because end must reach the terminator: "12x" fails. "-1"
            // wraps to a huge unsigned value, which the upper bound then rejects.
            const unsigned long number = std::strtoul(text->c_str(), &end, 10);
            const bool memory = argument == "--kdf-memory";
            // The lower bound for memory is the calibration minimum converted from KiB to MiB, and
            // the upper bound is 4096 MiB. Passes may be 1 to 64.
            const unsigned long least = memory ? kMinCalibratedMemoryKiB / 1024 : 1;
            const unsigned long most = memory ? 4096 : 64;
            if (text->empty() || *end != '\0' || number < least || number > most) {
                *error = argument + (memory ? " is 64 to 4096 (MiB)" : " is 1 to 64");
                return false;
            }
            (memory ? options->kdfMemoryMiB : options->kdfPasses) = static_cast<uint32_t>(number);
        } else if (argument.size() > 1 && argument[0] == '-' && argument != "--") {
            *error = "unknown option " + argument;
            return false;
        } else {
            options->operands.push_back(argument);
        }
    }

    // Validation starts only after every argument is read. An unknown command or a wrong operand
    // count is therefore reported before a misplaced option.
    const std::string& command = options->command;
    const size_t operands = options->operands.size();
    const bool deviceCommand = command == "encrypt-device" || command == "mount-device";
    const bool takesPassword = command == "encrypt" || command == "mount" || command == "recover" || deviceCommand ||
                               command == "passwd" || command == "header-restore";
    if (command == "header-backup" || command == "header-restore") {
        if (operands != 2) {
            *error = command + " needs a VOLUME (CONTAINER or DEVICE) and a FILE";
            return false;
        }
    } else if (command == "passwd") {
        if (operands != 1) {
            *error = "passwd needs exactly one CONTAINER or DEVICE";
            return false;
        }
    } else if (command == "encrypt" || command == "mount" || command == "recover") {
        if (operands != 1) {
            *error = command + " needs exactly one " + (command == "mount" ? "CONTAINER" : "FOLDER");
            return false;
        }
    } else if (deviceCommand) {
        if (operands != 1) {
            *error = command + " needs exactly one DEVICE";
            return false;
        }
    } else if (command == "list" || command == "devices" || command == "watch") {
        if (operands != 0) {
            *error = command + " takes no operands";
            return false;
        }
    } else if (command == "unmount") {
        // Exactly one of --all and a single PATH is allowed. Three cases are refused: --all with
        // one operand, no --all with no operand, and two or more operands.
        if (options->all == (operands == 1) || operands > 1) {
            *error = "unmount needs either one PATH or --all";
            return false;
        }
    } else {
        *error = "unknown command '" + command + "'";
        return false;
    }
    if (options->container && command != "encrypt" && command != "recover") {
        *error = "--container belongs to encrypt and recover";
        return false;
    }
    if (options->hint && command != "encrypt" && command != "encrypt-device") {
        *error = "--hint belongs to encrypt and encrypt-device";
        return false;
    }
    if ((options->letter && !deviceCommand) || (options->yes && command != "encrypt-device")) {
        *error = "--letter belongs to encrypt-device and mount-device, --yes to encrypt-device";
        return false;
    }
    if (options->accessPath && command != "mount") {
        *error = "--access-path belongs to mount";
        return false;
    }
    if (options->passwordFromStdin && !takesPassword) {
        *error = "--password-stdin belongs to the commands that ask for a password";
        return false;
    }
    if (options->passwordEncoding && !takesPassword) {
        *error = "--password-encoding belongs to the commands that ask for a password";
        return false;
    }
    const bool makesVolume = command == "encrypt" || command == "encrypt-device";
    if (options->kind && !makesVolume) {
        *error = "--kind belongs to encrypt and encrypt-device";
        return false;
    }
    // Giving either KDF option counts as using them. passwd is accepted here alongside the two
    // commands that make volumes.
    if ((options->kdfMemoryMiB || options->kdfPasses) && !makesVolume && command != "passwd") {
        *error = "--kdf-memory and --kdf-passes belong to encrypt, encrypt-device and passwd";
        return false;
    }
    // Passes alone are refused. Memory alone is allowed, and NewSlotParameters then calibrates the
    // passes.
    if (options->kdfPasses && !options->kdfMemoryMiB) {
        *error = "--kdf-passes needs --kdf-memory";
        return false;
    }
    if (options->all && command != "unmount") {
        *error = "--all belongs to unmount";
        return false;
    }
    return true;
}

// The password-encoding order described here matches LoadPasswordSettings: the option first, then
// the settings file.
std::string CliUsage() {
    return "usage:\n"
           "  tessaline-cli encrypt FOLDER [--container FILE] [--hint TEXT] [--password-stdin]\n"
           "                        [--password-encoding NAME]\n"
           "  tessaline-cli mount CONTAINER [--access-path DIR] [--password-stdin]\n"
           "                        [--password-encoding NAME]\n"
           "  tessaline-cli list\n"
           "  tessaline-cli unmount PATH | X: | --all\n"
           "  tessaline-cli recover FOLDER [--container FILE] [--password-stdin]\n"
           "                        [--password-encoding NAME]\n"
           "  tessaline-cli watch\n"
           "  tessaline-cli devices\n"
           "  tessaline-cli encrypt-device DEVICE [--letter X] [--hint TEXT] [--yes] [--password-stdin]\n"
           "                        [--password-encoding NAME]\n"
           "  tessaline-cli mount-device DEVICE [--letter X] [--password-stdin]\n"
           "                        [--password-encoding NAME]\n"
           "  tessaline-cli passwd CONTAINER|DEVICE [--password-stdin] [--kdf-memory MIB [--kdf-passes N]]\n"
           "  tessaline-cli header-backup CONTAINER|DEVICE FILE\n"
           "  tessaline-cli header-restore CONTAINER|DEVICE FILE [--password-stdin]\n"
           "                        [--password-encoding NAME]\n"
           "  tessaline-cli --help | --version\n"
           "The driver host (nimbrel) must be running on $TESSALINE_ROOT (default /run/tessaline).\n"
           "Passwords are typed without echo, or read as one line of standard input with\n"
           "--password-stdin; they are never taken from the command line or the environment.\n"
           "A password is converted to a code page before it becomes a key: --password-encoding\n"
           "NAME (GBK for containers made on a Chinese Windows system; any name iconv knows),\n"
           "else the settings file's PasswordCodePage, else the locale's character set.\n"
           "recover finishes an encryption of FOLDER that was cut short (killed, power lost)\n"
           "or puts the folder back as it was, and says which. It asks for the password only\n"
           "when the container was written to and is not loaded.\n"
           "watch unmounts volumes by the settings file's rules (AutoUnmountMinutes,\n"
           "UnmountBeforeSleep, UnmountAtLogout) until it is stopped; it never forces one a\n"
           "program holds.\n"
           "encrypt and encrypt-device take --kind strong|compatible (default: the settings file's\n"
           "VolumeKind, else compatible). A strong volume keeps a random key wrapped under the\n"
           "password (Argon2id, calibrated to about a second; --kdf-memory MIB [--kdf-passes N]\n"
           "choose instead), encrypts each sector with AES-256-XTS, and takes passwords of up to\n"
           "255 bytes; older versions cannot open it. passwd changes a strong volume's password\n"
           "(old password, then the new one twice; three lines with --password-stdin).\n"
           "header-backup copies a strong volume's header (key slots, record, chunk maps) to a new\n"
           "FILE; header-restore writes it back to that volume, not mounted, once the password\n"
           "opens the backup.\n"
           "The header key comes from the settings file: $TESSALINE_CONFIG, else Tessaline.ini\n"
           "beside this program in a build tree, else /etc/tessaline/Tessaline.ini.\n";
}

// Loads the settings file found from the directory that holds this executable. *key is written
// before the code page is checked, so it may already be set when false is returned.
bool LoadPasswordSettings(const CliOptions& options, HeaderKey* key, PasswordCodePage* codePage) {
    CAppSettings settings;
    settings.Load(SettingsFilePath(QFileInfo(ProgramPath()).absolutePath()));
    const std::string file = settings.Path().toLocal8Bit().toStdString();
    if (!settings.HeaderKeyIsValid()) {
        std::cerr << "tessaline-cli: the HeaderKey in " << file
                  << " is not 1 to 32 bytes in hexadecimal, two digits a byte\n";
        return false;
    }
    *key = settings.GetHeaderKey();
    // --password-encoding takes precedence. Otherwise the name comes from the settings file's
    // PasswordCodePage.
    const std::string name = options.passwordEncoding.value_or(settings.GetPasswordCodePage().toStdString());
    const std::optional<PasswordCodePage> named = PasswordCodePage::Named(name);
    if (!named) {
        std::cerr << "tessaline-cli: the PasswordCodePage in " << file << " is no character set this system knows ('"
                  << name << "'; iconv -l lists them)\n";
        return false;
    }
    *codePage = *named;
    return true;
}

// The effective user id is checked before the driver is touched, so a non-root run fails with the
// administrator message and never opens the device. If Open leaves the driver closed, a hint on
// starting nimbrel is printed after the message.
bool OpenDriver(CDriverControl* driver, TerminalUser& user) {
    // Like the program, the tool works only for an administrator: the driver's door and
    // the mounts it makes are root's.
    if (geteuid() != 0) {
        user.ShowMessage(kStringNotAdministrator);
        return false;
    }
    driver->Open();
    if (!driver->IsOpen()) {
        user.ShowMessage(kStringDriverNotStarted);
        std::cerr << "tessaline-cli: start the driver host with 'systemctl start nimbrel' (or 'nimbrel --daemon')\n";
        return false;
    }
    return true;
}

// An explicit --kind decides, and the parser has already limited it to strong or compatible.
// Without --kind, the settings file is loaded afresh here.
bool WantsStrongVolume(const CliOptions& options) {
    if (options.kind) return *options.kind == "strong";
    CAppSettings settings;
    settings.Load(SettingsFilePath(QFileInfo(ProgramPath()).absolutePath()));
    return settings.GetStrongVolumes();
}

KdfParameters NewSlotParameters(const CliOptions& options) {
    KdfParameters parameters;
    // When both are given they are used as they are, with memory converted from MiB to KiB: 256
    // MiB gives 262144 KiB. Lanes follow the hardware thread count clamped to 1..4, so a reported
    // count of 0 still yields one lane.
    if (options.kdfMemoryMiB && options.kdfPasses) {
        parameters.MemoryKiB = *options.kdfMemoryMiB * 1024;
        parameters.Passes = *options.kdfPasses;
        parameters.Lanes = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    } else if (options.kdfMemoryMiB) {
        parameters = CalibrateKdf(std::chrono::milliseconds(1000), *options.kdfMemoryMiB * 1024);
    } else {
        parameters = CalibrateKdf();
    }
    // The choice is reported on standard error, which leaves standard output for the command's
    // result.
    std::cerr << "Argon2id: " << parameters.MemoryKiB / 1024 << " MiB, " << parameters.Passes << " passes, "
              << parameters.Lanes << " lanes\n";
    return parameters;
}

// Refuses when standard input is not a terminal and --password-stdin was not given. With
// --password-stdin, either a terminal or a pipe will do. The prompt is written to standard error.
bool ReadPassword(const CliOptions& options, const QString& fieldLabel, SecretLine* line) {
    if (!options.passwordFromStdin && !isatty(STDIN_FILENO)) {
        // Never read a password from a pipe by accident.
        std::cerr << "tessaline-cli: no terminal to type the password on; use --password-stdin\n";
        return false;
    }
    const std::string prompt = (fieldLabel + QStringLiteral(": ")).toLocal8Bit().toStdString();
    if (!ReadPasswordLine(STDIN_FILENO, STDERR_FILENO, line, prompt)) {
        // A stop signal at the prompt ends with false and no message. Any other read failure is
        // reported.
        if (StopSignals::Requested() != 0) return false;  // stopped at the prompt: nothing to explain
        std::cerr << "tessaline-cli: the password could not be read\n";
        return false;
    }
    return true;
}

// A relative path is taken from the current directory and cleaned as text. From /home/u, "a/../b"
// becomes /home/u/b even when a is a symbolic link.
QString AbsolutePath(const std::string& path) {
    return QDir::cleanPath(QFileInfo(QFile::decodeName(path.c_str())).absoluteFilePath());
}

// Both ends must be terminals, because questions are written to standard error and answers are
// read from standard input, as in the data-loss confirmation.
bool IsInteractive() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

QString ProgramPath() {
    char buffer[4096];
    // readlink does not terminate the buffer, so its returned length alone bounds the QByteArray.
    // An error or an empty result yields an empty QString.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) return {};
    return QFile::decodeName(QByteArray(buffer, static_cast<int>(length)));
}
