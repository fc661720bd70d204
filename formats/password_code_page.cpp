#include "formats/password_code_page.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "crypto/secure_memory.h"

namespace {

constexpr char kDefaultCharacter = '?';
constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// One conversion descriptor, closed with its owner.
class Conversion {
public:
    Conversion(const std::string& to, const std::string& from) : descriptor_(iconv_open(to.c_str(), from.c_str())) {}
    ~Conversion() {
        if (IsOpen()) iconv_close(descriptor_);
    }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    bool IsOpen() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return descriptor_; }

private:
    iconv_t descriptor_;
};

// The character set of the environment's locale, read without changing the process's
// own locale; UTF-8 for a locale without one of its own or one iconv does not know.
std::string LocaleCharacterSet() {
    std::string name;
    const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale != static_cast<locale_t>(nullptr)) {
        name = nl_langinfo_l(CODESET, locale);
        freelocale(locale);
    }
    if (name.empty() || name == "ANSI_X3.4-1968" || !Conversion(name, kUtf16).IsOpen()) {
        return "UTF-8";
    }
    return name;
}

std::string IconvName(const std::string& name) { return name.empty() ? LocaleCharacterSet() : name; }

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<PasswordCodePage> PasswordCodePage::Named(const std::string& name) {
    // "//TRANSLIT" and the like would make iconv substitute or drop characters.
    if (name.find('/') != std::string::npos || !Conversion(IconvName(name), kUtf16).IsOpen()) {
        return std::nullopt;
    }
    return PasswordCodePage(name);
}

size_t PasswordCodePage::Convert(std::u16string_view text, char* out, size_t capacity) const {
    const Conversion conversion(IconvName(name_), kUtf16);
    if (!conversion.IsOpen()) {
        return 0;
    }
    const char16_t* next = text.data();
    const char16_t* const end = text.data() + text.size();
    char* output = out;
    size_t room = capacity;
    while (next < end && room > 0) {
        char* input = const_cast<char*>(reinterpret_cast<const char*>(next));
        size_t left = static_cast<size_t>(end - next) * sizeof(char16_t);
        const size_t converted = iconv(conversion.get(), &input, &left, &output, &room);
        next = reinterpret_cast<const char16_t*>(input);
        if (converted != static_cast<size_t>(-1) || errno == E2BIG) {
            break;  // all converted, or the room is full
        }
        // EILSEQ: a character the code page cannot hold (or a lone surrogate); EINVAL:
        // a high surrogate at the very end. Each UTF-16 unit of it becomes the default.
        const size_t units = IsHighSurrogate(next[0]) && next + 1 < end && IsLowSurrogate(next[1]) ? 2 : 1;
        for (size_t unit = 0; unit < units && room > 0; ++unit, --room) {
            *output++ = kDefaultCharacter;
        }
        next += units;
    }
    iconv(conversion.get(), nullptr, nullptr, &output, &room);  // a stateful code page ends in its initial state
    return static_cast<size_t>(output - out);
}

size_t PasswordCodePage::ConvertLocal(std::string_view text, char* out, size_t capacity) const {
    const Conversion decoding(kUtf16, LocaleCharacterSet());
    if (!decoding.IsOpen()) {
        return 0;
    }
    // Never more UTF-16 units than bytes; the decoded password lives in secure memory.
    const SecureBuffer units(text.size() * sizeof(char16_t));
    if (units.empty()) {
        return 0;
    }
    char* input = const_cast<char*>(text.data());
    size_t left = text.size();
    char* output = reinterpret_cast<char*>(units.data());
    size_t room = units.size();
    while (left > 0) {
        if (iconv(decoding.get(), &input, &left, &output, &room) != static_cast<size_t>(-1) || errno == E2BIG) {
            break;
        }
        // An invalid byte stands in as a lone surrogate, which no code page holds.
        const char16_t standIn = static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(*input));
        std::memcpy(output, &standIn, sizeof(standIn));
        output += sizeof(char16_t);
        room -= sizeof(char16_t);
        ++input;
        --left;
    }
    const size_t decoded = static_cast<size_t>(output - reinterpret_cast<char*>(units.data())) / sizeof(char16_t);
    return Convert(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), decoded), out, capacity);
}
