/*
 * Converts text between UTF-8 and UTF-16, strictly in one direction and leniently in the other.
 * Utf16FromUtf8 decodes one scalar value at a time with DecodeOne and rejects the whole input at
 * the first bad sequence. TerminalUtf8 never fails: it repairs unpaired surrogates and escapes
 * control characters. Both directions pass each character through a char32_t scalar value and
 * append it with AppendUtf16 or AppendUtf8. Nothing is shared between calls.
 */
#include "tools/common/utf_text.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Encodes with the shortest form for the value's range, for example U+00E9: c >> 6 is 3, giving
// 0xC3, and c & 0x3F is 0x29, giving 0xA9.
void AppendUtf8(char32_t c, std::string* out) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Values above the Basic Multilingual Plane become a surrogate pair, for example U+1F600: less
// 0x10000 is 0xF600, whose top ten bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
void AppendUtf16(char32_t c, std::u16string* out) {
    if (c < 0x10000) {
        out->push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Decodes one sequence starting at text[*i]; advances *i past it. False when the
// sequence is malformed.
bool DecodeOne(std::string_view text, size_t* i, char32_t* c) {
    const auto lead = static_cast<uint8_t>(text[*i]);
    size_t continuation = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        *c = lead;
        ++*i;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        continuation = 1;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        continuation = 2;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        continuation = 3;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        return false;
    }
    // text.size() - *i counts the lead byte too, so the continuation bytes fit only when there are
    // strictly fewer of them than that; a two-byte lead as the last byte has 1 >= 1 and is
    // rejected.
    if (continuation >= text.size() - *i) {
        return false;  // the sequence is cut off by the end of the text
    }
    for (size_t k = 1; k <= continuation; ++k) {
        const auto next = static_cast<uint8_t>(text[*i + k]);
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // The smallest check rejects overlong forms: C0 80 decodes to 0, below 0x80, and is refused
    // rather than read as U+0000.
    if (value < smallest || value > 0x10FFFF || IsHighSurrogate(value) || IsLowSurrogate(value)) {
        return false;
    }
    *i += continuation + 1;
    *c = value;
    return true;
}

}  // namespace

bool Utf16FromUtf8(std::string_view text, std::u16string* utf16) {
    std::u16string result;
    // Each scalar value needs no more UTF-16 units than it has UTF-8 bytes, so this reservation is
    // never outgrown.
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        // On any failure the function returns before assigning, so *utf16 keeps whatever it held
        // before the call.
        if (!DecodeOne(text, &i, &c) || c == 0) {
            return false;
        }
        AppendUtf16(c, &result);
    }
    *utf16 = std::move(result);
    return true;
}

std::string TerminalUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // Recombines a pair, for example 0xD83D, 0xDE00: 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600; the low unit is consumed by ++i.
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            c = kReplacement;
        }
        if (IsControl(c)) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04X", static_cast<unsigned>(c));
            out += escaped;
        } else {
            AppendUtf8(c, &out);
        }
    }
    return out;
}
