// The password rules: reading a typed password, the strength meter and the checks of
// the password page. Non-ASCII cases assume the locale's 8-bit encoding is UTF-8.
#include <gtest/gtest.h>

#include <QString>

#include <cstring>
#include <string>

#include "app/workflows/common/password_code_page_check.h"
#include "app/workflows/common/password_rules.h"

namespace {

QString Repeated(const QString& piece, int times) {
    QString text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

std::string KeyText(const PASSWORD_KEY& key) {
    return std::string(reinterpret_cast<const char*>(key.Bytes), sizeof(key.Bytes));
}

// The 32 key bytes a password of these bytes must give.
std::string ExpectedKey(const std::string& password) {
    std::string key(32, '\0');
    key.replace(0, password.size(), password);
    return key;
}

struct StrengthCase {
    QString typed;
    const char16_t* text;
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

TEST(RatePasswordStrength, Table) {
    const StrengthCase cases[] = {
        {QString(), u"空", 0, 0, 0},
        {QStringLiteral("    "), u"空", 0, 0, 0},                  // spaces only become empty
        {QStringLiteral("abc"), u"短", 64, 0, 0},
        {QStringLiteral("  abc  "), u"短", 64, 0, 0},               // rated after trimming
        {QStringLiteral("abcde"), u"短", 64, 0, 0},
        {QStringLiteral("abcdef"), u"弱", 128, 0, 0},
        {QStringLiteral("abcdefg"), u"弱", 128, 0, 0},
        {QStringLiteral("aaaaaaaa"), u"弱", 128, 0, 0},             // eight equal characters
        {QStringLiteral("\t\t\t\t\t\t\t\t"), u"弱", 128, 0, 0},     // tabs are not trimmed
        {QStringLiteral("abcdefgh"), u"很好", 0, 0, 255},
        {QStringLiteral("aaaaaaab"), u"很好", 0, 0, 255},
        {Repeated(QStringLiteral("x"), 30) + QStringLiteral("y"), u"很好", 0, 0, 255},  // 31 bytes
        {Repeated(QStringLiteral("x"), 32), u"太长", 255, 0, 0},    // too long wins over weak
        {QStringLiteral("中文"), u"弱", 128, 0, 0},                  // 6 bytes, not 2 characters
        {QStringLiteral("中文字"), u"很好", 0, 0, 255},               // 9 bytes, not all alike
        {Repeated(QStringLiteral("中"), 11), u"太长", 255, 0, 0},    // 33 bytes
    };
    for (const StrengthCase& c : cases) {
        const PasswordStrength rating = RatePasswordStrength(c.typed);
        EXPECT_EQ(rating.text, QString::fromUtf16(c.text)) << c.typed.toStdString();
        EXPECT_EQ(rating.red, c.red) << c.typed.toStdString();
        EXPECT_EQ(rating.green, c.green) << c.typed.toStdString();
        EXPECT_EQ(rating.blue, c.blue) << c.typed.toStdString();
    }
}

TEST(TypedPassword, CutTo63BytesBeforeTrimming) {
    // 61 spaces and "abcd": the field keeps 63 bytes, so "cd" is gone before the
    // spaces are trimmed.
    const TypedPassword typed(Repeated(QStringLiteral(" "), 61) + QStringLiteral("abcd"));
    EXPECT_EQ(typed.Bytes(), "ab");
    EXPECT_EQ(typed.Refusal(), 0);

    const TypedPassword spaced(QStringLiteral("  pass word  "));
    EXPECT_EQ(spaced.Bytes(), "pass word");  // inner spaces stay

    // 21 three-byte characters fill the 63 bytes exactly and are still too long.
    const TypedPassword chinese(Repeated(QStringLiteral("中"), 25));
    EXPECT_EQ(chinese.Bytes().size(), 63u);
    EXPECT_EQ(chinese.Refusal(), kStringPasswordTooLong);
}

TEST(TypedPassword, KeyIsTheTrimmedBytesPaddedWithZeros) {
    PASSWORD_KEY plain{};
    PASSWORD_KEY spaced{};
    ASSERT_EQ(TypedPassword(QStringLiteral("abc")).MakeKey(&plain), 0);
    ASSERT_EQ(TypedPassword(QStringLiteral("  abc  ")).MakeKey(&spaced), 0);
    EXPECT_EQ(KeyText(plain), ExpectedKey("abc"));
    EXPECT_EQ(KeyText(spaced), KeyText(plain));

    PASSWORD_KEY untouched;
    std::memset(&untouched, 0xEE, sizeof(untouched));
    EXPECT_EQ(TypedPassword(QStringLiteral("   ")).MakeKey(&untouched), kStringPasswordEmpty);
    EXPECT_EQ(TypedPassword(Repeated(QStringLiteral("a"), 32)).MakeKey(&untouched), kStringPasswordTooLong);
    EXPECT_EQ(KeyText(untouched), std::string(32, '\xEE'));
}

// The key is made from the password in the code page the container was made with: a
// Chinese password typed here becomes the GBK bytes a Chinese Windows system made.
TEST(TypedPassword, TheCodePageDecidesTheBytesAndTheirLength) {
    const PasswordCodePage gbk = *PasswordCodePage::Named("GBK");
    const PasswordCodePage utf8 = *PasswordCodePage::Named("UTF-8");
    std::string gbkFifteen;
    for (int i = 0; i < 15; ++i) gbkFifteen += "\xD6\xD0";

    const TypedPassword fifteen(Repeated(QStringLiteral("中"), 15), gbk);
    EXPECT_EQ(fifteen.Bytes(), gbkFifteen);
    EXPECT_EQ(fifteen.Refusal(), 0);
    EXPECT_EQ(TypedPassword(Repeated(QStringLiteral("中"), 16), gbk).Refusal(), kStringPasswordTooLong);
    EXPECT_EQ(TypedPassword(Repeated(QStringLiteral("中"), 15), utf8).Refusal(), kStringPasswordTooLong);
    EXPECT_EQ(TypedPassword(QStringLiteral(" 中ก "), gbk).Bytes(), "\xD6\xD0?");  // Thai is not in GBK

    // The confirmation is compared in the same code page, and the key holds those bytes.
    PASSWORD_KEY key{};
    int32_t hintFlag = 0;
    QString hint;
    ASSERT_EQ(ValidatePassword(Repeated(QStringLiteral("中"), 15), Repeated(QStringLiteral("中"), 15), QString(),
                               &key, &hintFlag, &hint, gbk),
              0);
    EXPECT_EQ(KeyText(key), ExpectedKey(gbkFifteen));
}

struct ValidateCase {
    const char* what;
    QString password;
    QString confirmation;
    QString hint;
    int expected;         // message id, 0 when accepted
    std::string keyBytes; // the password bytes the key must start with when accepted
};

TEST(ValidatePassword, Table) {
    const QString thirtyOne = Repeated(QStringLiteral("k"), 30) + QStringLiteral("z");
    const QString thirtyTwo = Repeated(QStringLiteral("k"), 32);
    const QString accented16 = Repeated(QStringLiteral("é"), 16);  // 32 bytes in UTF-8
    const QString accented15 = Repeated(QStringLiteral("é"), 15);  // 30 bytes
    const QString hint63 = Repeated(QStringLiteral("h"), 63);
    const QString hint64 = Repeated(QStringLiteral("h"), 64);
    const ValidateCase cases[] = {
        {"empty", QString(), QString(), QString(), kStringPasswordEmpty, ""},
        {"spaces only", QStringLiteral("   "), QStringLiteral("   "), QString(), kStringPasswordEmpty, ""},
        {"empty before mismatch", QString(), QStringLiteral("x"), QString(), kStringPasswordEmpty, ""},
        {"32 bytes", thirtyTwo, thirtyTwo, QString(), kStringPasswordTooLong, ""},
        {"too long before mismatch", thirtyTwo, QString(), QString(), kStringPasswordTooLong, ""},
        {"31 bytes", thirtyOne, thirtyOne, QString(), 0, thirtyOne.toStdString()},
        {"16 two-byte characters", accented16, accented16, QString(), kStringPasswordTooLong, ""},
        {"15 two-byte characters", accented15, accented15, QString(), 0, accented15.toStdString()},
        {"surrounding spaces", QStringLiteral("  secret  "), QStringLiteral("secret"), QString(), 0, "secret"},
        {"mismatch", QStringLiteral("secret"), QStringLiteral("secreT"), QString(), kStringPasswordsDiffer, ""},
        {"confirmation longer", QStringLiteral("secret"), QStringLiteral("secret1"), QString(),
         kStringPasswordsDiffer, ""},
        {"no confirmation", QStringLiteral("secret"), QString(), QString(), kStringPasswordsDiffer, ""},
        {"a tab is not a space", QStringLiteral("secret\t"), QStringLiteral("secret"), QString(),
         kStringPasswordsDiffer, ""},
        {"mismatch before long hint", QStringLiteral("secret"), QStringLiteral("other"), hint64,
         kStringPasswordsDiffer, ""},
        {"hint of 64", QStringLiteral("secret"), QStringLiteral("secret"), hint64, kStringHintTooLong, ""},
        {"hint of 63", QStringLiteral("secret"), QStringLiteral("secret"), hint63, 0, "secret"},
    };
    for (const ValidateCase& c : cases) {
        PASSWORD_KEY key;
        std::memset(&key, 0xEE, sizeof(key));
        int32_t hintFlag = -1;
        QString hint = QStringLiteral("before");
        const int result = ValidatePassword(c.password, c.confirmation, c.hint, &key, &hintFlag, &hint);
        EXPECT_EQ(result, c.expected) << c.what;
        if (c.expected == 0) {
            EXPECT_EQ(KeyText(key), ExpectedKey(c.keyBytes)) << c.what;
            EXPECT_EQ(hintFlag, 1) << c.what;
            EXPECT_EQ(hint, c.hint) << c.what;
        } else {
            EXPECT_EQ(KeyText(key), std::string(32, '\xEE')) << c.what << ": key written on a refusal";
            EXPECT_EQ(hintFlag, -1) << c.what;
            EXPECT_EQ(hint, QStringLiteral("before")) << c.what;
        }
    }
}

TEST(ValidatePassword, ThirtyOneBytesLeaveOneZeroAtTheEndAndTheHintIsKeptAsTyped) {
    const QString password = Repeated(QStringLiteral("p"), 31);
    PASSWORD_KEY key{};
    int32_t hintFlag = 0;
    QString hint;
    ASSERT_EQ(ValidatePassword(password, password, QStringLiteral("  in the drawer  "), &key, &hintFlag, &hint), 0);
    EXPECT_EQ(key.Bytes[30], 'p');
    EXPECT_EQ(key.Bytes[31], 0);
    EXPECT_EQ(hint, QStringLiteral("  in the drawer  "));  // the hint is not trimmed

    // An empty hint still sets the flag.
    ASSERT_EQ(ValidatePassword(password, password, QString(), &key, &hintFlag, &hint), 0);
    EXPECT_EQ(hintFlag, 1);
    EXPECT_TRUE(hint.isEmpty());
}

// A new password whose characters the code page cannot all hold is refused with a
// message naming the code page; a '?' typed as such is no such character.
TEST(PasswordCodePageRefusal, NamesTheCodePageThatCannotHoldThePassword) {
    struct Case {
        const char* codePage;
        const char16_t* password;
        bool refused;
    };
    const Case cases[] = {
        {"ISO-8859-1", u"密码密码", true},
        {"ISO-8859-1", u"mot de passe é?", false},
        {"ISO-8859-1", u"ab?密", true},
        {"GBK", u"密码密码", false},
        {"GBK", u"пароль", false},
        {"GBK", u"ἀρχή", true},
        {"UTF-8", u"密码 ἀρχή", false},
    };
    for (const Case& c : cases) {
        const std::optional<PasswordCodePage> codePage = PasswordCodePage::Named(c.codePage);
        ASSERT_TRUE(codePage.has_value()) << c.codePage;
        const QString refusal = PasswordCodePageRefusal(QString::fromStdU16String(c.password), *codePage);
        EXPECT_EQ(!refusal.isEmpty(), c.refused) << c.codePage << " " << QString::fromStdU16String(c.password).toStdString();
        if (c.refused) {
            EXPECT_TRUE(refusal.contains(QString::fromUtf8(c.codePage))) << refusal.toStdString();
        }
    }
}

}  // namespace
