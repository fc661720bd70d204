// The key under which every volume information record body is encrypted.
//
// It is not a secret of the user: every installation shares it, which is what lets
// the mount dialogs show a volume's hint before any password is typed. It comes from
// the program's settings; records written under one value cannot be read under
// another, so every writer and reader must use the same one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct HeaderKey {
    uint8_t Bytes[32];  // the setting's text, then zeros up to 32 bytes
};
static_assert(sizeof(HeaderKey) == 32);

// The setting's default value.
inline constexpr std::string_view kDefaultHeaderKeyText = "Kp3#wVn8!qZr.7";

// The key made from the default text.
const HeaderKey& DefaultHeaderKey();

// The key made from a setting's text: its bytes, then zeros. Empty text, or text of
// more than 32 bytes, gives no key.
std::optional<HeaderKey> HeaderKeyFromSetting(std::string_view text);
