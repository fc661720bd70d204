#include "tools/tessaline-cli/new_password.h"

#include "app/workflows/common/password_code_page_check.h"
#include "app/workflows/common/password_rules.h"

namespace {

// Text of a secret that Qt holds: overwritten before it is released.
void Wipe(QString& text) { text.fill(QChar(0)); }

QString TextOf(const SecretLine& line) {
    return QString::fromLocal8Bit(line.View().data(), static_cast<qsizetype>(line.View().size()));
}

}  // namespace

bool ReadNewPassword(const CliOptions& options, const PasswordCodePage& codePage, TerminalUser& user,
                     PASSWORD_KEY* key, int32_t* hintFlag, QString* hint) {
    // Typed twice on a terminal, after the password page's labels; a script gives it once.
    SecretLine password(kStrongPasswordReadLimit);
    SecretLine confirmation(kStrongPasswordReadLimit);
    if (!ReadPassword(options, QStringLiteral("设定密码"), &password)) return false;
    if (!options.passwordFromStdin && !ReadPassword(options, QStringLiteral("再次输入密码"), &confirmation)) {
        return false;
    }
    QString passwordText = TextOf(password);
    QString confirmationText = TextOf(options.passwordFromStdin ? password : confirmation);
    const QString hintText = options.hint ? QString::fromLocal8Bit(options.hint->c_str()) : QString();
    // A character the code page cannot hold would become '?' in the key.
    const QString codePageRefusal = PasswordCodePageRefusal(passwordText, codePage);
    const int refusal = codePageRefusal.isEmpty()
                            ? ValidatePassword(passwordText, confirmationText, hintText, key, hintFlag, hint, codePage)
                            : 0;
    Wipe(passwordText);
    Wipe(confirmationText);
    if (!codePageRefusal.isEmpty()) {
        user.ShowText(codePageRefusal);
        return false;
    }
    if (refusal != 0) {
        user.ShowMessage(refusal);
        return false;
    }
    return true;
}

bool ReadNewStrongPassword(const CliOptions& options, const PasswordCodePage& codePage, TerminalUser& user,
                           SecureBuffer* passwordBytes, size_t* length, int32_t* hintFlag, QString* hint) {
    SecretLine password(kStrongPasswordReadLimit);
    SecretLine confirmation(kStrongPasswordReadLimit);
    if (!ReadPassword(options, QStringLiteral("设定密码"), &password)) return false;
    if (!options.passwordFromStdin && !ReadPassword(options, QStringLiteral("再次输入密码"), &confirmation)) {
        return false;
    }
    QString passwordText = TextOf(password);
    QString confirmationText = TextOf(options.passwordFromStdin ? password : confirmation);
    const QString hintText = options.hint ? QString::fromLocal8Bit(options.hint->c_str()) : QString();
    const int refusal = ValidateStrongPassword(passwordText, confirmationText, hintText, passwordBytes, length,
                                               hintFlag, hint, codePage);
    Wipe(passwordText);
    Wipe(confirmationText);
    if (refusal != 0) {
        user.ShowMessage(refusal);
        return false;
    }
    return true;
}
