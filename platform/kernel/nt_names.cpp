/*
 * Converts and compares the NT-style names the kernel layer handles: case folding that touches
 * only ASCII A to Z, strict UTF-16 and UTF-8 conversion that rejects malformed input, and
 * splitting of NT paths and DOS device prefixes. Each converter and splitter writes its output
 * only when it succeeds, except SplitNtName, which clears its vector first. The splitters return
 * views into the input, so the input must outlive them.
 */
#include "platform/kernel/nt_names.h"

namespace kernel {

namespace {

// Other letters, non-ASCII ones included, compare exactly: U+00C4 and U+00E4 stay different.
char16_t FoldChar(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Its one caller passes only non-surrogate code points up to 0x10FFFF, so one to four bytes always
// suffice.
void AppendUtf8(char32_t code, std::string* out) {
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

std::u16string FoldCase(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& c : folded) c = FoldChar(c);
    return folded;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    // Sizes must match in code units; folding never changes a length.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldChar(a[i]) != FoldChar(b[i])) return false;
    }
    return true;
}

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool Utf16ToUtf8(std::u16string_view text, std::string* utf8) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        // A NUL code unit fails the whole conversion, as does an unpaired surrogate below.
        if (code == 0) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
        }
        AppendUtf8(code, &out);
    }
    *utf8 = std::move(out);
    return true;
}

bool Utf8ToUtf16(std::string_view text, std::u16string* utf16) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut short by the end of the text fails rather than reading past it.
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by sequence length, these values reject overlong forms: C0 80 decodes to 0,
        // which is below 0x80, so it fails.
        static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    *utf16 = std::move(out);
    return true;
}

NTSTATUS SplitNtName(std::u16string_view name, std::vector<std::u16string_view>* components) {
    components->clear();
    if (name.empty() || name.front() != u'\\') return STATUS_OBJECT_NAME_INVALID;
    if (name.find(u'\0') != std::u16string_view::npos) return STATUS_OBJECT_NAME_INVALID;
    // A lone backslash is the root: success with no components.
    if (name.size() == 1) return STATUS_SUCCESS;
    std::vector<std::u16string_view> parts;
    size_t start = 1;
    while (start <= name.size()) {
        size_t end = name.find(u'\\', start);
        if (end == std::u16string_view::npos) end = name.size();
        // An empty component fails, whether from two backslashes in a row or a trailing one: for a
        // name of a backslash, A and a backslash, the last pass has start and end both equal to 3.
        if (end == start) return STATUS_OBJECT_NAME_INVALID;
        parts.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    *components = std::move(parts);
    return STATUS_SUCCESS;
}

bool SplitDosDeviceName(std::u16string_view name, std::u16string_view* rest) {
    // The prefixes match case-insensitively; rest is a view past the prefix and is left unchanged
    // when the result is false.
    for (std::u16string_view prefix : {std::u16string_view(u"\\DosDevices\\"), std::u16string_view(u"\\??\\")}) {
        if (StartsWithIgnoringCase(name, prefix)) {
            *rest = name.substr(prefix.size());
            return true;
        }
    }
    return false;
}

}  // namespace kernel
