// Byte counts as text for the report; texts themselves go through TerminalUtf8
// (tools/common/utf_text.h), which keeps escape sequences away from the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "107374182400 bytes (100.00 GiB)".
std::string FormatByteCount(uint64_t bytes);
