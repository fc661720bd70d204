#include "formats/password_code_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/app_volume/scoped_environment.h"

namespace {

// The bytes text becomes in codePage, with room for capacity bytes.
std::string Converted(const std::string& codePage, std::u16string_view text, size_t capacity = 63) {
    const std::optional<PasswordCodePage> page = PasswordCodePage::Named(codePage);
    if (!page) {
        ADD_FAILURE() << "unknown code page " << codePage;
        return {};
    }
    std::string out(capacity, '\0');
    out.resize(page->Convert(text, out.data(), out.size()));
    return out;
}

TEST(PasswordCodePage, NamesIconvKnowsAreCodePages) {
    for (const char* name : {"GBK", "CP936", "BIG5", "UTF-8", "utf8", ""}) {
        ASSERT_TRUE(PasswordCodePage::Named(name)) << name;
        EXPECT_EQ(PasswordCodePage::Named(name)->Name(), name);
    }
    // Suffixes would make iconv substitute or drop characters and change the key.
    for (const char* name : {"NO-SUCH-CODE-PAGE", "GBK//TRANSLIT", "GBK//IGNORE", "/"}) {
        EXPECT_FALSE(PasswordCodePage::Named(name)) << name;
    }
}

TEST(PasswordCodePage, CharactersBecomeTheCodePagesBytesOrItsDefaultCharacter) {
    const struct {
        const char* codePage;
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {"GBK", u"中文", "\xD6\xD0\xCE\xC4"},
        {"CP936", u"€1", "\x80" "1"},                       // Windows' 936 has the euro at 0x80
        {"BIG5", u"中文", "\xA4\xA4\xA4\xE5"},
        {"UTF-8", u"中文", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"GBK", u"aก b", "a? b"},                           // Thai is not in GBK
        {"GBK", u"x\U0001F600y", "x??y"},                   // one '?' per UTF-16 unit, as Windows does
        {"GBK", std::u16string(u"a") + char16_t(0xD800) + u"b", "a?b"},  // a lone surrogate
        {"GBK", std::u16string(u"a") + char16_t(0xD800), "a?"},          // ... at the very end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Converted(c.codePage, c.text), c.bytes) << c.codePage;
    }
}

TEST(PasswordCodePage, ACharacterThatDoesNotFitWholeEndsTheText) {
    const std::u16string forty(40, u'一');  // two bytes each in GBK
    EXPECT_EQ(Converted("GBK", forty).size(), 62u);
    EXPECT_EQ(Converted("GBK", u"ab一", 3), "ab");
    EXPECT_EQ(Converted("GBK", u"a\U0001F600", 2), "a?");
}

TEST(PasswordCodePage, TerminalTextIsReadInTheLocalesCharacterSet) {
    struct Case {
        const char* locale;
        std::string typed;
        std::string gbk;
    };
    const Case cases[] = {
        {"C.UTF-8", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
        {"C.UTF-8", "a\xFF" "b", "a?b"},                    // not UTF-8: no code page holds it
        {"C", "\xE4\xB8\xAD", "\xD6\xD0"},                  // a plain C locale reads UTF-8
    };
    const PasswordCodePage gbk = *PasswordCodePage::Named("GBK");
    for (const Case& c : cases) {
        ScopedEnvironment locale("LC_ALL", c.locale);
        char out[63];
        EXPECT_EQ(std::string(out, gbk.ConvertLocal(c.typed, out, sizeof(out))), c.gbk) << c.locale;
        // The locale's own code page keeps valid text as it is.
        if (c.typed.find('\xFF') == std::string::npos) {
            EXPECT_EQ(std::string(out, PasswordCodePage().ConvertLocal(c.typed, out, sizeof(out))), c.typed);
        }
    }
}

}  // namespace
