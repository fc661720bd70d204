#include "app/workflows/common/password_code_page_check.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <string>

#include "crypto/secure_memory.h"

namespace {

const char16_t kRefusalText[] = u"密码中有代码页 %1 无法表示的字符,请换一个密码";

}  // namespace

QString PasswordCodePageName(const PasswordCodePage& codePage) {
    if (!codePage.Name().empty()) return QString::fromStdString(codePage.Name());
    std::string name;
    const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale != static_cast<locale_t>(nullptr)) {
        name = nl_langinfo_l(CODESET, locale);
        freelocale(locale);
    }
    return name.empty() || name == "ANSI_X3.4-1968" ? QStringLiteral("UTF-8") : QString::fromStdString(name);
}

QString PasswordCodePageRefusal(const QString& password, const PasswordCodePage& codePage) {
    // The code pages passwords use are ASCII-compatible, and none has '?' inside a
    // character of several bytes: every '?' the conversion adds stands for a character
    // it could not hold.
    std::u16string text = password.toStdU16String();
    const SecureBuffer converted(text.size() * 4 + 16);
    const char* bytes = reinterpret_cast<const char*>(converted.data());
    const size_t length =
        converted.empty() ? 0 : codePage.Convert(text, reinterpret_cast<char*>(converted.data()), converted.size());
    const auto typed = std::count(text.begin(), text.end(), u'?');
    const auto made = std::count(bytes, bytes + length, '?');
    std::fill(text.begin(), text.end(), u'\0');  // a copy of the password
    if (converted.empty() || made <= typed) return {};
    return QString::fromUtf16(kRefusalText).arg(PasswordCodePageName(codePage));
}
