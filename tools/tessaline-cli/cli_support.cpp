#include "tools/tessaline-cli/cli_support.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <iostream>

#include "app/settings/app_settings.h"
#include "res/string_table.h"
#include "tools/common/stop_signals.h"

bool ParseCliArguments(const std::vector<std::string>& arguments, CliOptions* options, std::string* error) {
    if (arguments.empty()) {
        *error = "no command given";
        return false;
    }
    options->command = arguments[0];
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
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
        } else if (argument.size() > 1 && argument[0] == '-' && argument != "--") {
            *error = "unknown option " + argument;
            return false;
        } else {
            options->operands.push_back(argument);
        }
    }

    const std::string& command = options->command;
    const size_t operands = options->operands.size();
    const bool deviceCommand = command == "encrypt-device" || command == "mount-device";
    const bool takesPassword = command == "encrypt" || command == "mount" || command == "recover" || deviceCommand;
    if (command == "encrypt" || command == "mount" || command == "recover") {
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
    if (options->all && command != "unmount") {
        *error = "--all belongs to unmount";
        return false;
    }
    return true;
}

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
           "The header key comes from the settings file: $TESSALINE_CONFIG, else Tessaline.ini\n"
           "beside this program in a build tree, else /etc/tessaline/Tessaline.ini.\n";
}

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

bool ReadPassword(const CliOptions& options, const QString& fieldLabel, SecretLine* line) {
    if (!options.passwordFromStdin && !isatty(STDIN_FILENO)) {
        // Never read a password from a pipe by accident.
        std::cerr << "tessaline-cli: no terminal to type the password on; use --password-stdin\n";
        return false;
    }
    const std::string prompt = (fieldLabel + QStringLiteral(": ")).toLocal8Bit().toStdString();
    if (!ReadPasswordLine(STDIN_FILENO, STDERR_FILENO, line, prompt)) {
        if (StopSignals::Requested() != 0) return false;  // stopped at the prompt: nothing to explain
        std::cerr << "tessaline-cli: the password could not be read\n";
        return false;
    }
    return true;
}

QString AbsolutePath(const std::string& path) {
    return QDir::cleanPath(QFileInfo(QFile::decodeName(path.c_str())).absoluteFilePath());
}

bool IsInteractive() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

QString ProgramPath() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) return {};
    return QFile::decodeName(QByteArray(buffer, static_cast<int>(length)));
}
