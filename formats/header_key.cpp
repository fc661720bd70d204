/*
 * Turns a setting's text into the 32-byte record key, zero-padded, and keeps the key made from the
 * default text for reuse.
 */
#include "formats/header_key.h"

#include <cstring>

std::optional<HeaderKey> HeaderKeyFromSetting(std::string_view text) {
    if (text.empty() || text.size() > sizeof(HeaderKey::Bytes)) {
        return std::nullopt;
    }
    HeaderKey key{};
    std::memcpy(key.Bytes, text.data(), text.size());
    return key;
}

const HeaderKey& DefaultHeaderKey() {
    static const HeaderKey key = *HeaderKeyFromSetting(kDefaultHeaderKeyText);
    return key;
}
