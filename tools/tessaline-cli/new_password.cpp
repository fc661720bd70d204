#include "tools/tessaline-cli/new_password.h"

#include "app/workflows/common/password_code_page_check.h"
#include "app/workflows/common/password_rules.h"

namespace {

QString TextOf(const SecretLine& line) {
    return QString::fromLocal8Bit(line.View().data(), static_cast<qsizetype>(line.View().size()));
}

// A new password as the password page takes it: typed twice on a terminal, after the
// page's labels (a script gives it once), with the hint of --hint. The texts of the
// secrets are overwritten when this goes.
class TypedNewPassword {
public:
    ~TypedNewPassword() {
        password.fill(QChar(0));
        confirmation.fill(QChar(0));
    }

    // False (after saying why) when a line could not be read.
    bool Read(const CliOptions& options) {
        SecretLine typed(kStrongPasswordReadLimit);
        SecretLine repeated(kStrongPasswordReadLimit);
        if (!ReadPassword(options, QStringLiteral("设定密码"), &typed)) return false;
        if (!options.passwordFromStdin && !ReadPassword(options, QStringLiteral("再次输入密码"), &repeated)) {
            return false;
        }
        password = TextOf(typed);
        confirmation = TextOf(options.passwordFromStdin ? typed : repeated);
        hint = options.hint ? QString::fromLocal8Bit(options.hint->c_str()) : QString();
        return true;
    }

    QString password;
    QString confirmation;
    QString hint;
};

}  // namespace

bool ReadNewPassword(const CliOptions& options, const PasswordCodePage& codePage, TerminalUser& user,
                     PASSWORD_KEY* key, int32_t* hintFlag, QString* hint) {
    TypedNewPassword typed;
    if (!typed.Read(options)) return false;
    // A character the code page cannot hold would become '?' in the key.
    if (const QString refusal = PasswordCodePageRefusal(typed.password, codePage); !refusal.isEmpty()) {
        user.ShowText(refusal);
        return false;
    }
    if (const int refusal =
            ValidatePassword(typed.password, typed.confirmation, typed.hint, key, hintFlag, hint, codePage);
        refusal != 0) {
        user.ShowMessage(refusal);
        return false;
    }
    return true;
}

bool ReadNewStrongPassword(const CliOptions& options, const PasswordCodePage& codePage, TerminalUser& user,
                           SecureBuffer* passwordBytes, size_t* length, int32_t* hintFlag, QString* hint) {
    TypedNewPassword typed;
    if (!typed.Read(options)) return false;
    if (const int refusal = ValidateStrongPassword(typed.password, typed.confirmation, typed.hint, passwordBytes,
                                                   length, hintFlag, hint, codePage);
        refusal != 0) {
        user.ShowMessage(refusal);
        return false;
    }
    return true;
}
