#include <cstdio>

#include "tools/nimbrelctl/ctl_commands.h"

void CtlContext::Complain(const std::string& message) const {
    err << "nimbrelctl: " << message << "\n";
    err.flush();
}

std::string DescribeStatus(NTSTATUS status) {
    char value[16];
    std::snprintf(value, sizeof(value), "0x%08X", static_cast<uint32_t>(status));
    const std::string name = NtStatusName(status);
    return name == value ? name : name + " (" + value + ")";
}

int OpenDriver(const CtlContext& context, std::unique_ptr<NimbrelControl>* control) {
    const NTSTATUS status = NimbrelControl::Open(context.root, control);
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
    if (!context.readPassword("Password: ", &typed)) {
        context.Complain(context.options.PasswordFromStdin
                             ? "cannot read the password from standard input"
                             : "cannot read the password: it is asked on a terminal (or give "
                               "--password-stdin and one line on standard input)");
        return false;
    }
    if (confirm) {
        SecretLine repeated;
        if (!context.readPassword("Repeat password: ", &repeated)) {
            context.Complain("cannot read the repeated password");
            return false;
        }
        if (typed.View() != repeated.View()) {
            context.Complain("the two passwords differ");
            return false;
        }
    }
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
    return false;
}
