// Hex text to bytes and back, for writing test vectors as they are published.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reads two characters per byte; an odd last character is dropped, and an empty string gives no
// bytes.
inline std::vector<uint8_t> FromHex(std::string_view hex) {
    auto nibble = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
        // Any character outside 0-9 and a-f is read as an uppercase hex digit.
        return static_cast<uint8_t>(c - 'A' + 10);
    };
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return bytes;
}

// Always writes lowercase digits, so expected strings compared with its output must be lowercase
// too.
inline std::string ToHex(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}
