// The password page on the command line: a new password typed twice (given once with
// --password-stdin) and the hint from --hint, checked by the password page's rules.
#pragma once

#include <QString>

#include <cstdint>

#include "formats/password_key.h"
#include "tools/tessaline-cli/cli_support.h"

// Fills the key (from the password in codePage), hint flag and hint; false after showing
// why not (the password could not be read, or one of the page's refusals).
bool ReadNewPassword(const CliOptions& options, const PasswordCodePage& codePage, TerminalUser& user,
                     PASSWORD_KEY* key, int32_t* hintFlag, QString* hint);

// The same for a strong volume: the password's bytes (1 to 255) into *password, their
// number into *length.
bool ReadNewStrongPassword(const CliOptions& options, const PasswordCodePage& codePage, TerminalUser& user,
                           SecureBuffer* password, size_t* length, int32_t* hintFlag, QString* hint);
