// Turning what a header holds into text that is safe to print on a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 of UTF-16 text read from a file. Control characters become \uXXXX, so a
// hint or path cannot send escape sequences to the terminal; unpaired surrogates
// become U+FFFD.
std::string PrintableUtf8(std::u16string_view text);

// "107374182400 bytes (100.00 GiB)".
std::string FormatByteCount(uint64_t bytes);
