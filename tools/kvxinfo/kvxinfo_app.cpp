/*
 * Parses kvxinfo's command line, prints its help and runs one report. RunKvxInfo reads a header
 * snapshot, has InspectBackingStore fill the findings and prints them, then, when asked, checks a
 * password against either the record body or a strong volume's key slots. ConvertedPassword keeps
 * the typed password and its optional code-page conversion in secure buffers for the length of one
 * check. Each path ends in a KvxInfoExit value, with usage, unreadable input, missing record,
 * wrong password and damage taking precedence in that order.
 */
#include "tools/kvxinfo/kvxinfo_app.h"

#include "crypto/secure_memory.h"
#include "formats/password_key.h"
#include "formats/volume_info_record.h"
#include "tools/kvxinfo/backing_store_report.h"
#include "tools/kvxinfo/header_snapshot.h"

namespace {

// One typed password, in the code page --password-encoding names (as typed without it).
// Its bytes live in secure memory and are wiped with it.
class ConvertedPassword {
public:
    // Both buffers get the same capacity, so a conversion has as much room as the typed bytes were
    // allowed.
    explicit ConvertedPassword(size_t capacity) : typed_(capacity), converted_(capacity) {}

    // False after saying why (on err) when it cannot be read or there is no memory.
    bool Read(const KvxInfoOptions& options, const PasswordReader& readPassword, std::ostream& err) {
        if (!readPassword(&typed_)) {
            err << "kvxinfo: cannot read the password\n";
            return false;
        }
        // The password is read first; an empty conversion buffer is taken as an allocation that
        // failed, whether or not a conversion is asked for.
        if (converted_.empty()) {
            err << "kvxinfo: out of memory\n";
            return false;
        }
        password_ = typed_.View();
        if (options.PasswordEncoding) {
            char* bytes = reinterpret_cast<char*>(converted_.data());
            // password_ now points into converted_, with the length ConvertLocal returned, so it
            // is only good while this object lives.
            password_ = {bytes, options.PasswordEncoding->ConvertLocal(password_, bytes, converted_.size())};
        }
        return true;
    }

    std::string_view Bytes() const { return password_; }

private:
    SecretLine typed_;
    const SecureBuffer converted_;
    // Views either typed_ or converted_, never memory of its own.
    std::string_view password_;
};

// Answers the password question for a valid record; prints the answer.
int CheckPasswordAgainst(const VOLUME_INFO_BODY& body, const KvxInfoOptions& options,
                         const PasswordReader& readPassword, std::ostream& out, std::ostream& err) {
    ConvertedPassword typed(kPasswordReadLimit);
    if (!typed.Read(options, readPassword, err)) return kExitUnreadable;
    const SecurePointer<PASSWORD_KEY> key = MakeSecure<PASSWORD_KEY>();
    if (!key) {
        err << "kvxinfo: out of memory\n";
        return kExitUnreadable;
    }
    const std::string_view password = typed.Bytes();
    const PasswordKeyResult made = MakePasswordKey(password, key.get());
    // Starts as the wrong-password status, so both refusals end in exit 1 without setting it.
    int status = kExitWrongPassword;
    switch (made) {
        case PasswordKeyResult::Empty:
            out << "Password: refused: empty once leading and trailing spaces are removed\n";
            break;
        case PasswordKeyResult::TooLong:
            out << "Password: refused: 32 bytes or more once leading and trailing spaces are "
                   "removed\n";
            break;
        case PasswordKeyResult::Ok:
            // Only a key that MakePasswordKey built is checked against the record body.
            if (CheckPassword(body, *key)) {
                out << "Password: matches\n";
                status = kExitOk;
            } else {
                out << "Password: does not match\n";
            }
            break;
    }
    return status;
}

// The same for a strong volume: the password tried against every active key slot.
int CheckStrongPasswordAgainst(const BackingStoreFindings& findings, const KvxInfoOptions& options,
                               const PasswordReader& readPassword, std::ostream& out, std::ostream& err) {
    ConvertedPassword typed(kStrongPasswordReadLimit);
    if (!typed.Read(options, readPassword, err)) return kExitUnreadable;
    const SecurePointer<MASTER_KEY> master = MakeSecure<MASTER_KEY>();
    if (!master) {
        err << "kvxinfo: out of memory\n";
        return kExitUnreadable;
    }
    // Leading and trailing spaces are dropped before the limits are checked, so "  abc " is tried
    // as the three bytes "abc".
    const std::string_view password = TrimSpaces(typed.Bytes());
    if (password.empty()) {
        out << "Password: refused: empty once leading and trailing spaces are removed\n";
        return kExitWrongPassword;
    }
    if (password.size() > kMaxStrongPasswordBytes) {
        out << "Password: refused: more than 255 bytes once leading and trailing spaces are removed\n";
        return kExitWrongPassword;
    }
    // Yields the index of a slot that opens with the password, or a negative value when none does.
    const int slot = UnlockKeySlots(password, findings.KeySlots, master.get());
    if (slot < 0) {
        out << "Password: does not match (no key slot opens with it)\n";
        return kExitWrongPassword;
    }
    out << "Password: matches (key slot " << slot << ")\n";
    return kExitOk;
}

}  // namespace

bool ParseKvxInfoArguments(const std::vector<std::string>& arguments, KvxInfoOptions* options,
                           std::string* error) {
    bool optionsEnded = false;
    bool havePath = false;
    // Options are recognised anywhere until "--"; every later argument, and a lone "-", is taken
    // as FILE. E.g. "kvxinfo -- -x" reports on a file named -x, while "kvxinfo -x" is an unknown
    // option.
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!optionsEnded && argument == "--password-encoding") {
            if (i + 1 == arguments.size()) {
                *error = "--password-encoding needs a NAME";
                return false;
            }
            const std::string& name = arguments[++i];
            options->PasswordEncoding = PasswordCodePage::Named(name);
            // An empty NAME is refused even if Named accepts it.
            if (!options->PasswordEncoding || name.empty()) {
                *error = "unknown password encoding '" + name + "'";
                return false;
            }
        } else if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            options->ShowHelp = true;
        } else if (!optionsEnded && argument == "--check-password") {
            options->CheckPassword = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            *error = "unknown option '" + argument + "'";
            return false;
        } else if (havePath) {
            *error = "only one FILE may be given";
            return false;
        } else {
            options->Path = argument;
            havePath = true;
        }
    }
    // --help needs no FILE; --version is not known here, since main answers it before parsing.
    if (!havePath && !options->ShowHelp) {
        *error = "no FILE given";
        return false;
    }
    // Checked after the loop, so --password-encoding may come before or after --check-password.
    if (options->PasswordEncoding && !options->CheckPassword && !options->ShowHelp) {
        *error = "--password-encoding belongs to --check-password";
        return false;
    }
    return true;
}

void PrintKvxInfoHelp(std::ostream& out) {
    out << "Usage: kvxinfo FILE [--check-password [--password-encoding NAME]]\n"
           "\n"
           "Reports what the header of an encrypted container file (.kvx) or of an encrypted\n"
           "device or device image holds: whether the volume information record is valid,\n"
           "missing or damaged, the volume size, chunk size, path and hint, and for a\n"
           "container both copies of the chunk map and whether the file length fits the\n"
           "allocated chunks. FILE is only read, never written.\n"
           "\n"
           "  --check-password  read one password (from the terminal without echo, or one\n"
           "                    line from standard input when it is not a terminal) and say\n"
           "                    whether it matches the record\n"
           "  --password-encoding NAME\n"
           "                    convert the typed password to code page NAME first (GBK,\n"
           "                    CP936, BIG5, UTF-8: any name iconv knows), as the system\n"
           "                    the container was made on did; without it the bytes typed\n"
           "                    are used as they are\n"
           "  -h, --help        show this text\n"
           "  --version         show the version\n"
           "\n"
           "Exit status (when several apply, the first listed of 2, 3, 4, 1, 5 wins):\n"
           "  0  the record is valid and no damage was found (and the password matches)\n"
           "  1  the password does not match, or is empty or 32 bytes or more\n"
           "  2  wrong command line\n"
           "  3  FILE or the password cannot be read, or FILE is too short for any header\n"
           "  4  no valid volume information record (missing or damaged)\n"
           "  5  the record is valid but damage was found (chunk maps, file length)\n";
}

int RunKvxInfo(const KvxInfoOptions& options, const PasswordReader& readPassword,
               std::ostream& out, std::ostream& err) {
    // Help wins over every other option and touches no file.
    if (options.ShowHelp) {
        PrintKvxInfoHelp(out);
        return kExitOk;
    }
    HeaderSnapshot snapshot;
    std::string error;
    if (!ReadHeaderSnapshot(options.Path, &snapshot, &error)) {
        err << "kvxinfo: " << error << "\n";
        return kExitUnreadable;
    }
    BackingStoreFindings findings;
    InspectBackingStore(snapshot, DefaultHeaderKey(), &findings);
    out << "File: " << options.Path << "\n";
    PrintBackingStoreReport(findings, out);
    // Flushed so the whole report is on out before a password is asked for.
    out.flush();

    // A missing or damaged record gives exit 4 even when a password was to be checked, as there is
    // nothing to check it against.
    if (!findings.RecordValid()) {
        if (options.CheckPassword) {
            out << "Password: not checked (no valid record)\n";
        }
        return kExitNoValidRecord;
    }
    if (options.CheckPassword) {
        // A strong record is checked through its key slots, any other through the record body.
        const int status = findings.Strong
                               ? CheckStrongPasswordAgainst(findings, options, readPassword, out, err)
                               : CheckPasswordAgainst(findings.Body, options, readPassword, out, err);
        // A wrong or refused password, or one that cannot be read, outranks damage found in the
        // report.
        if (status != kExitOk) {
            return status;
        }
    }
    // Only Problems from InspectBackingStore turn a valid record into exit 5; Notes never change
    // the status.
    return findings.Problems.empty() ? kExitOk : kExitDamaged;
}
