/*
 * Shared helpers of the commands: reading and confirming a password through the context's prompt,
 * turning it into a compatible key or a trimmed strong password, opening the driver's control
 * device, and formatting complaints and NTSTATUS values. ReadTypedPassword is the one place a
 * password line is read; ReadPasswordKey and ReadStrongPassword each add the size rules of their
 * kind on top of it. Whenever these return false or a status other than kCtlOk, the reason is
 * already on err, so callers only pass the result on.
 */
#include <cstdio>

#include "formats/key_slots.h"
#include "tools/nimbrelctl/ctl_commands.h"

namespace {

// One password line into typed (which holds capacity bytes), and when confirm is set a
// second that must be the same.
bool ReadTypedPassword(const CtlContext& context, bool confirm, size_t capacity, SecretLine* typed) {
    // readPassword fails on a read error and also, without --password-stdin, when standard input
    // is not a terminal, which is why the message mentions --password-stdin.
    if (!context.readPassword("Password: ", typed)) {
        context.Complain(context.options.PasswordFromStdin
                             ? "cannot read the password from standard input"
                             : "cannot read the password: it is asked on a terminal (or give "
                               "--password-stdin and one line on standard input)");
        return false;
    }
    if (confirm) {
        SecretLine repeated(capacity);
        if (!context.readPassword("Repeat password: ", &repeated)) {
            context.Complain("cannot read the repeated password");
            return false;
        }
        // The raw lines are compared before any trimming, so "abc " and "abc" count as different.
        if (typed->View() != repeated.View()) {
            context.Complain("the two passwords differ");
            return false;
        }
    }
    return true;
}

}  // namespace

void CtlContext::Complain(const std::string& message) const {
    // Flushed at once so the message is not left in the stream's buffer behind output that
    // follows.
    err << "nimbrelctl: " << message << "\n";
    err.flush();
}

std::string DescribeStatus(NTSTATUS status) {
    char value[16];
    // Sixteen bytes hold "0x", eight hex digits and the terminator; the cast makes a negative
    // NTSTATUS print as its 32-bit pattern.
    std::snprintf(value, sizeof(value), "0x%08X", static_cast<uint32_t>(status));
    const std::string name = NtStatusName(status);
    // When the name is nothing but the hex text itself it is printed once, giving "0x12345678"
    // rather than "0x12345678 (0x12345678)".
    return name == value ? name : name + " (" + value + ")";
}

int OpenDriver(const CtlContext& context, std::unique_ptr<NimbrelControl>* control) {
    const NTSTATUS status = NimbrelControl::Open(context.root, control);
    // No control device at the root is reported as kCtlDriverNotRunning, kept apart from every
    // other open failure, which gives kCtlFailed.
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        context.Complain("the driver is not running: nothing answers at " + context.root +
                         "/nimbrel.sock (start nimbrel --root " + context.root + ")");
        return kCtlDriverNotRunning;
    }
    if (!NT_SUCCESS(status)) {
        context.Complain("cannot open the driver's control device at " + context.root + ": " +
                         DescribeStatus(status));
        return kCtlFailed;
    }
    return kCtlOk;
}

bool ReadPasswordKey(const CtlContext& context, bool confirm, PASSWORD_KEY* key) {
    SecretLine typed;
    if (!ReadTypedPassword(context, confirm, kPasswordReadLimit, &typed)) return false;
    // The key is made from the raw line; MakePasswordKey does the trimming that the messages below
    // refer to.
    switch (MakePasswordKey(typed.View(), key)) {
        case PasswordKeyResult::Ok:
            return true;
        case PasswordKeyResult::Empty:
            context.Complain("the password is empty once leading and trailing spaces are removed");
            return false;
        case PasswordKeyResult::TooLong:
            context.Complain("the password is too long: at most " +
                             std::to_string(kMaxPasswordBytes) +
                             " bytes once leading and trailing spaces are removed");
            return false;
    }
    // Reached only for a result other than the three listed.
    return false;
}

bool ReadStrongPassword(const CtlContext& context, bool confirm, SecretLine* typed, std::string_view* password) {
    if (!ReadTypedPassword(context, confirm, kStrongPasswordReadLimit, typed)) return false;
    // The caller's line holds kStrongPasswordReadLimit bytes.
    *password = TrimSpaces(typed->View());
    if (password->empty()) {
        context.Complain("the password is empty once leading and trailing spaces are removed");
        return false;
    }
    // Checked after trimming, so padding spaces do not count against kMaxStrongPasswordBytes.
    if (password->size() > kMaxStrongPasswordBytes) {
        context.Complain("the password is too long: at most " + std::to_string(kMaxStrongPasswordBytes) +
                         " bytes once leading and trailing spaces are removed");
        return false;
    }
    return true;
}
