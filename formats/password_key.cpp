/*
 * Turns typed bytes into a 32-byte key: spaces are trimmed from both ends, and 1 to 31 remaining
 * bytes are copied into a zeroed key.
 */
#include "formats/password_key.h"

#include <cstring>

std::string_view TrimSpaces(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(' ');
    // Example: "  ab  " gives first 2, last 3, so substr(2, 2) is "ab".
    return text.substr(first, last - first + 1);
}

PasswordKeyResult MakePasswordKey(std::string_view typed, PASSWORD_KEY* key) {
    const std::string_view password = TrimSpaces(typed);
    if (password.empty()) {
        return PasswordKeyResult::Empty;
    }
    if (password.size() > kMaxPasswordBytes) {
        return PasswordKeyResult::TooLong;
    }
    // Zeroing first keeps bytes from an earlier password out of the padding, since the caller's
    // key may be reused.
    std::memset(key->Bytes, 0, sizeof(key->Bytes));
    std::memcpy(key->Bytes, password.data(), password.size());
    return PasswordKeyResult::Ok;
}
