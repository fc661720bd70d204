// The commands of nimbrelctl and what they share. Each returns an exit status of
// NimbrelCtlExit and has said why on err when it is not kCtlOk.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "formats/password_key.h"
#include "tools/nimbrelctl/nimbrel_control.h"
#include "tools/nimbrelctl/nimbrelctl_app.h"

struct CtlContext {
    const NimbrelCtlOptions& options;
    std::string root;  // the namespace root the driver serves
    const PasswordPrompt& readPassword;
    std::ostream& out;
    std::ostream& err;

    // Prints "nimbrelctl: <message>" as one line on err.
    void Complain(const std::string& message) const;
};

int RunCreate(const CtlContext& context);
int RunMount(const CtlContext& context);
int RunUnmount(const CtlContext& context);
int RunList(const CtlContext& context);

// Opens the driver's control device: kCtlOk, kCtlDriverNotRunning when nothing
// answers at the root, kCtlFailed otherwise.
int OpenDriver(const CtlContext& context, std::unique_ptr<NimbrelControl>* control);

// Reads a password (twice when confirm is set) and makes its key. False when it
// cannot be read, the two differ, or it is refused (empty, or too long).
bool ReadPasswordKey(const CtlContext& context, bool confirm, PASSWORD_KEY* key);

// Reads a strong volume's password (twice when confirm is set) into typed: *password is
// its bytes without leading and trailing spaces, 1 to 255 of them. False after saying why.
bool ReadStrongPassword(const CtlContext& context, bool confirm, SecretLine* typed, std::string_view* password);

// "STATUS_ACCESS_DENIED (0xC0000022)".
std::string DescribeStatus(NTSTATUS status);
