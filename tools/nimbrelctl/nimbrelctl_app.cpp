/*
 * Parses nimbrelctl's command line into NimbrelCtlOptions and dispatches the selected command.
 * Each option is checked and applied as it is read; then the first operand picks a CommandRule,
 * which decides which options and how many operands that command accepts. Checks that span several
 * options come last, once all of them are known. RunNimbrelCtl builds the CtlContext, with the
 * root defaulting to NamespaceRoot(), and hands it to the command, so every command sees the
 * parsed options, the password prompt and both output streams.
 */
#include "tools/nimbrelctl/nimbrelctl_app.h"

#include <set>

#include "formats/header.h"
#include "formats/layout.h"
#include "formats/volume_info_record.h"
#include "platform/system/device_handle.h"
#include "tools/common/utf_text.h"
#include "tools/nimbrelctl/ctl_commands.h"

namespace {

// One command's grammar: its word, how many operands follow it, and which options it accepts;
// --root is allowed with every command.
struct CommandRule {
    const char* name;
    CtlCommand command;
    size_t operands;                 // CONTAINER or N
    std::set<std::string> options;   // besides --root and --help
};

const CommandRule kCommands[] = {
    {"create", CtlCommand::Create, 1, {"--size", "--hint", "--access-path", "--password-stdin", "--kind", "--kdf-memory", "--kdf-passes"}},
    {"mount", CtlCommand::Mount, 1, {"--read-only", "--access-path", "--password-stdin"}},
    {"unmount", CtlCommand::Unmount, 1, {}},
    {"list", CtlCommand::List, 0, {}},
};

// Options that take a value, given either as "--name=value" or as the next argument; the flags in
// kFlagOptions take none.
const std::set<std::string> kValueOptions = {"--root",   "--size",       "--hint",      "--access-path",
                                             "--kind",   "--kdf-memory", "--kdf-passes"};
const std::set<std::string> kFlagOptions = {"--read-only", "--password-stdin"};

bool ParseDeviceNumber(const std::string& text, uint16_t* number) {
    // Allowing at most five digits keeps stoul from ever going out of range: "65536" passes this
    // test and is refused below, and "00007" gives 7.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long value = std::stoul(text);
    if (value == 0 || value > 0xFFFF) {
        return false;  // device 0 is the control device, never a volume
    }
    *number = static_cast<uint16_t>(value);
    return true;
}

bool CheckVolumeSize(uint64_t size, std::string* error) {
    // For example, 1000 is refused as not a multiple of 512, while 1M, which is 1048576 bytes,
    // passes.
    if (size == 0 || size % kSectorSize != 0) {
        *error = "--size must be a positive multiple of 512 bytes";
        return false;
    }
    // A result of 0 means no chunk size fits the volume; the largest size allowed is the largest
    // chunk size times kChunkMapEntries chunks.
    if (ChooseChunkSize(size) == 0) {
        const uint64_t largest = uint64_t{kMaxChunkSizeMiB} * kMiB * kChunkMapEntries;
        *error = "--size is too large: a container holds at most " + std::to_string(largest) +
                 " bytes";
        return false;
    }
    return true;
}

bool CheckHint(const std::string& hint, std::string* error) {
    std::u16string text;
    if (!Utf16FromUtf8(hint, &text)) {
        *error = "--hint is not valid UTF-8";
        return false;
    }
    // The limit counts UTF-16 code units, so a character outside the basic plane counts as two.
    if (text.size() > kHintChars) {
        *error = "--hint is too long: at most " + std::to_string(kHintChars) + " UTF-16 characters";
        return false;
    }
    return true;
}

// Sets one option's value; the option's name is already known to be valid.
bool ApplyOption(const std::string& name, const std::string& value, NimbrelCtlOptions* options,
                 std::string* error) {
    // Only this option's own value is checked here; rules linking options to each other and to the
    // command are checked later by the caller.
    if (name == "--root") {
        if (value.empty()) {
            *error = "--root needs a folder";
            return false;
        }
        options->Root = value;
    } else if (name == "--size") {
        // For example, --size 4K gives 4096, and the sector and limit checks then run on that
        // value.
        if (!ParseByteCount(value, &options->VolumeSize)) {
            *error = "--size '" + value + "' is not a size in bytes (digits, optionally K, M, G or T)";
            return false;
        }
        return CheckVolumeSize(options->VolumeSize, error);
    } else if (name == "--hint") {
        options->Hint = value;
        return CheckHint(value, error);
    } else if (name == "--access-path") {
        if (value.empty()) {
            *error = "--access-path needs a folder";
            return false;
        }
        options->AccessPath = value;
    } else if (name == "--kind") {
        if (value != "strong" && value != "compatible") {
            *error = "--kind is strong or compatible";
            return false;
        }
        // "compatible" leaves Strong false.
        options->Strong = value == "strong";
    } else if (name == "--kdf-memory" || name == "--kdf-passes") {
        const bool memory = name == "--kdf-memory";
        const unsigned long least = memory ? 64 : 1;
        const unsigned long most = memory ? 4096 : 64;
        // At most four digits are allowed before stoul, so it cannot overflow; --kdf-memory 32 is
        // below 64 and refused, while "0128" gives 128.
        if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(value) < least || std::stoul(value) > most) {
            *error = name + (memory ? " is 64 to 4096 (MiB)" : " is 1 to 64");
            return false;
        }
        (memory ? options->KdfMemoryMiB : options->KdfPasses) = static_cast<uint32_t>(std::stoul(value));
    } else if (name == "--read-only") {
        options->ReadOnly = true;
    } else if (name == "--password-stdin") {
        options->PasswordFromStdin = true;
    }
    return true;
}

}  // namespace

// A trailing K, M, G or T multiplies the digits by 1024, 1024^2, 1024^3 or 1024^4, so "4G" is 4 ×
// 1073741824 = 4294967296.
bool ParseByteCount(std::string_view text, uint64_t* bytes) {
    uint64_t multiplier = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K': multiplier = uint64_t{1} << 10; break;
            case 'M': multiplier = uint64_t{1} << 20; break;
            case 'G': multiplier = uint64_t{1} << 30; break;
            case 'T': multiplier = uint64_t{1} << 40; break;
            default: break;
        }
        if (multiplier != 1) {
            text.remove_suffix(1);
        }
    }
    // Only digits may remain: an empty rest ("K" alone) or more than 20 characters is refused, and
    // a lower-case suffix is not recognised, so it fails as a non-digit.
    if (text.empty() || text.size() > 20) {
        return false;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Refuses any digit that would push the value past UINT64_MAX, checked before the multiply
        // so the value never wraps.
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    // The suffix is checked the same way: 16777216T is exactly 2^64 and is refused.
    if (value > UINT64_MAX / multiplier) {
        return false;
    }
    *bytes = value * multiplier;
    return true;
}

bool ParseNimbrelCtlArguments(const std::vector<std::string>& arguments,
                              NimbrelCtlOptions* options, std::string* error) {
    std::vector<std::string> operands;
    std::set<std::string> given;
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Anything that does not start with '-', a lone "-", and everything after "--" is an
        // operand, so options and operands may be mixed in any order.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // --help is never added to given, so repeating it is allowed.
        if (argument == "--help" || argument == "-h") {
            options->ShowHelp = true;
            continue;
        }
        // For "--size=4G" the name is "--size" and the value is "4G"; without '=' the whole
        // argument is the name.
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        std::string value;
        if (kValueOptions.count(name) != 0) {
            if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
            } else if (i + 1 < arguments.size()) {
                // The next argument is taken as the value even when it starts with '-', as in
                // --hint -x.
                value = arguments[++i];
            } else {
                *error = name + " needs a value";
                return false;
            }
        } else if (kFlagOptions.count(name) == 0 || equals != std::string::npos) {
            *error = "unknown option '" + argument + "'";
            return false;
        }
        if (!given.insert(name).second) {
            *error = name + " given twice";
            return false;
        }
        // Values are applied at once, so a bad value is reported even when the command would not
        // accept the option.
        if (!ApplyOption(name, value, options, error)) {
            return false;
        }
    }
    // Help wins over everything else, including an unknown command after "help" or missing
    // operands.
    if (options->ShowHelp || (!operands.empty() && operands.front() == "help")) {
        options->ShowHelp = true;
        return true;
    }
    if (operands.empty()) {
        *error = "no command given";
        return false;
    }
    const CommandRule* rule = nullptr;
    // Command names are distinct, so at most one rule matches.
    for (const CommandRule& candidate : kCommands) {
        if (operands.front() == candidate.name) {
            rule = &candidate;
        }
    }
    if (rule == nullptr) {
        *error = "unknown command '" + operands.front() + "'";
        return false;
    }
    options->Command = rule->command;
    // This check runs only after the command is known, because options may come before it; "mount
    // --size 1M x" is refused here.
    for (const std::string& name : given) {
        if (name != "--root" && rule->options.count(name) == 0) {
            *error = name + " does not apply to " + rule->name;
            return false;
        }
    }
    // operands is non-empty here, so size()-1 cannot wrap; it counts the operands after the
    // command word.
    if (operands.size() - 1 != rule->operands) {
        *error = std::string(rule->name) +
                 (rule->operands == 0 ? " takes no operand"
                  : operands.size() == 1 ? " needs an operand"
                                         : " takes one operand");
        return false;
    }
    switch (rule->command) {
        case CtlCommand::Create:
            if (given.count("--size") == 0) {
                *error = "create needs --size BYTES";
                return false;
            }
            // Checked once every option is in, so --kind strong may come after --kdf-memory on the
            // command line.
            if ((given.count("--kdf-memory") != 0 || given.count("--kdf-passes") != 0) && !options->Strong) {
                *error = "--kdf-memory and --kdf-passes belong to --kind strong";
                return false;
            }
            // --kdf-memory alone is allowed, with the passes then calibrated, but --kdf-passes
            // alone is not.
            if (given.count("--kdf-passes") != 0 && given.count("--kdf-memory") == 0) {
                *error = "--kdf-passes needs --kdf-memory";
                return false;
            }
            options->Container = operands[1];
            break;
        case CtlCommand::Mount:
            options->Container = operands[1];
            break;
        case CtlCommand::Unmount:
            // "0" and anything above 65535 are refused, since device 0 is the control device.
            if (!ParseDeviceNumber(operands[1], &options->DeviceNumber)) {
                *error = "'" + operands[1] + "' is not a volume device number (1 to 65535)";
                return false;
            }
            break;
        case CtlCommand::List:
        case CtlCommand::None:
            break;
    }
    return true;
}

void PrintNimbrelCtlHelp(std::ostream& out) {
    out << "Usage: nimbrelctl [--root DIR] COMMAND [ARGUMENTS]\n"
           "       nimbrelctl --help | --version\n"
           "\n"
           "Creates encrypted containers and mounts, unmounts and lists the volumes of the\n"
           "driver host (nimbrel) serving the namespace root DIR (default: $TESSALINE_ROOT,\n"
           "or /run/tessaline).\n"
           "\n"
           "Commands:\n"
           "  create CONTAINER --size BYTES [--hint TEXT] [--access-path DIR] [--password-stdin]\n"
           "         [--kind strong|compatible] [--kdf-memory MIB [--kdf-passes N]]\n"
           "      Creates a new container file (never replacing a file) with mode 0600 for a\n"
           "      volume of BYTES bytes (a multiple of 512; K, M, G or T multiply by 1024^n).\n"
           "      The record names the folder the volume is meant for: DIR, or the container's\n"
           "      path without its \".kvx\" extension. The hint (at most 64 characters) is\n"
           "      shown before the password is asked at mount. --kind strong makes a strong\n"
           "      volume: a random key under the password in an Argon2id key slot (calibrated\n"
           "      to about a second, or MIB MiB and N passes), AES-256-XTS sectors.\n"
           "  mount CONTAINER [--read-only] [--access-path DIR] [--password-stdin]\n"
           "      Checks the password against the container's record (a strong container's\n"
           "      key slots), then has the driver\n"
           "      mount it. Prints one line: \"device N loop /dev/loopX\" (\"-\" when no loop\n"
           "      device appeared), the block device to make or mount a file system on.\n"
           "      DIR is recorded as the volume's access path.\n"
           "  unmount N\n"
           "      Unmounts volume device N. Unmount its file systems first.\n"
           "  list\n"
           "      One line per mounted volume, fields separated by tabs: device number,\n"
           "      rw or ro, volume size in bytes, backing store, access path (\"-\" if none).\n"
           "\n"
           "Passwords are asked on the terminal without echo (twice for create). With\n"
           "--password-stdin one line is read from standard input instead. They are never\n"
           "taken from the command line or the environment.\n"
           "\n"
           "Exit status:\n"
           "  0  done\n"
           "  1  refused or failed (wrong password, existing file, damaged container, the\n"
           "     driver's refusal); the message says why\n"
           "  2  wrong command line\n"
           "  3  the driver is not running at the namespace root\n";
}

int RunNimbrelCtl(const NimbrelCtlOptions& options, const PasswordPrompt& readPassword,
                  std::ostream& out, std::ostream& err) {
    if (options.ShowHelp) {
        PrintNimbrelCtlHelp(out);
        return kCtlOk;
    }
    // Without --root, the root is whatever NamespaceRoot() gives.
    const CtlContext context{options, options.Root.empty() ? NamespaceRoot() : options.Root,
                             readPassword, out, err};
    switch (options.Command) {
        case CtlCommand::Create: return RunCreate(context);
        case CtlCommand::Mount: return RunMount(context);
        case CtlCommand::Unmount: return RunUnmount(context);
        case CtlCommand::List: return RunList(context);
        case CtlCommand::None: break;
    }
    // Command None, meaning no command was set, prints the help on err and returns kCtlUsage.
    PrintNimbrelCtlHelp(err);
    return kCtlUsage;
}
