// The 32-byte key made from a typed password: the volume's AES-256 data key and the
// input of the password digest kept in the volume information record.
//
// The password is taken as the bytes the user typed, in the locale's character set
// (UTF-8 on a usual system), with leading and trailing spaces removed. No hashing or
// stretching: the key is the password, padded with zeros to 32 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct PASSWORD_KEY {
    uint8_t Bytes[32];
};
static_assert(sizeof(PASSWORD_KEY) == 32);
static_assert(offsetof(PASSWORD_KEY, Bytes) == 0);

// Passwords are read from their edit fields cut to this many bytes, before trimming.
inline constexpr size_t kPasswordReadLimit = 63;
// Longest password accepted after trimming: the key always ends in a zero byte.
inline constexpr size_t kMaxPasswordBytes = 31;

enum class PasswordKeyResult {
    Ok,
    Empty,    // nothing left after trimming
    TooLong,  // 32 bytes or more after trimming
};

// Removes every leading and trailing space (0x20). Tabs and other white space stay.
std::string_view TrimSpaces(std::string_view text);

// Trims the typed bytes and, when 1 to 31 bytes remain, writes them into a key of 32
// zero bytes. On Empty or TooLong the key is left as it was.
PasswordKeyResult MakePasswordKey(std::string_view typed, PASSWORD_KEY* key);
