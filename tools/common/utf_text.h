// Text between the command line (UTF-8) and the records and the wire (UTF-16).
#pragma once

#include <string>
#include <string_view>

// Strict UTF-8 to UTF-16: false on malformed input (bad or overlong sequences,
// encoded surrogates, values above U+10FFFF) and on U+0000.
bool Utf16FromUtf8(std::string_view text, std::u16string* utf16);

// UTF-16 from a record or the driver as UTF-8 that is safe to print on one line of a
// terminal: control characters (tab and line ends included) become \uXXXX and an
// unpaired surrogate becomes U+FFFD.
std::string TerminalUtf8(std::u16string_view text);
