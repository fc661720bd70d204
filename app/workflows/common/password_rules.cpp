/*
 * Turns a typed QString into password bytes in the password code page, converting them straight
 * into a secure buffer, and judges them. TypedPassword remembers only the offset and length of
 * what TrimSpaces leaves. Refusal, MakeKey, the strength rating and both validators all work from
 * that trimmed span. Whether the kind is strong chooses both the buffer size and the length limit.
 */
#include "app/workflows/common/password_rules.h"

#include <algorithm>
#include <cstring>

namespace {

// Fewer bytes than this rate "short", fewer than kGoodLength "weak".
constexpr size_t kShortLength = 6;
constexpr size_t kGoodLength = 8;

bool EveryByteLikeTheFirst(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [&](char byte) { return byte == bytes.front(); });
}

}  // namespace

TypedPassword::TypedPassword(const QString& typed, const PasswordCodePage& codePage, uint8_t kind)
    : buffer_(kind == kVolumeKindStrong ? kStrongPasswordReadLimit : kPasswordReadLimit),
      maxLength_(kind == kVolumeKindStrong ? kMaxStrongPasswordBytes : kMaxPasswordBytes) {
    // Converted straight into the secure buffer: no other copy of the password's bytes.
    const std::u16string_view text(reinterpret_cast<const char16_t*>(typed.utf16()),
                                   static_cast<size_t>(typed.size()));
    // Convert writes at most buffer_.size() bytes and returns how many it wrote; only those kept
    // bytes are trimmed.
    const size_t kept = codePage.Convert(text, reinterpret_cast<char*>(buffer_.data()), buffer_.size());

    const std::string_view trimmed = TrimSpaces(std::string_view(Buffer(), kept));
    // An empty trimmed view may not point into the buffer, so its offset is set to 0 rather than
    // computed.
    first_ = trimmed.empty() ? 0 : static_cast<size_t>(trimmed.data() - Buffer());
    length_ = trimmed.size();
}

TypedPassword::~TypedPassword() = default;

int TypedPassword::Refusal() const {
    if (length_ == 0) {
        return kStringPasswordEmpty;
    }
    // Emptiness is checked before length, so a password of only spaces is refused as empty.
    if (length_ > maxLength_) {
        return kStringPasswordTooLong;
    }
    return 0;
}

int TypedPassword::MakeKey(PASSWORD_KEY* key) const {
    // A strong-kind password longer than kMaxPasswordBytes but within its own limit passes
    // Refusal, yet cannot fit a PASSWORD_KEY, so MakeKey refuses it as too long.
    const int refusal = length_ > kMaxPasswordBytes && length_ <= maxLength_ ? kStringPasswordTooLong : Refusal();
    if (refusal == 0) {
        MakePasswordKey(Bytes(), key);  // cannot refuse what Refusal accepted
    }
    return refusal;
}

PasswordStrength RatePasswordStrength(const QString& typed, const PasswordCodePage& codePage, uint8_t kind) {
    const TypedPassword password(typed, codePage, kind);
    const std::string_view bytes = password.Bytes();
    // The checks run in order: too long, empty, short (under 6 bytes), then weak (under 8 bytes,
    // or one byte repeated). For example, "abc" rates short, "abcdefg" rates weak, "aaaaaaaaaa"
    // rates weak, and "abcdefgh" rates well.
    if (bytes.size() > (kind == kVolumeKindStrong ? kMaxStrongPasswordBytes : kMaxPasswordBytes)) {
        return {QStringLiteral("太长"), 255, 0, 0};
    }
    if (bytes.empty()) {
        return {QStringLiteral("空"), 0, 0, 0};
    }
    if (bytes.size() < kShortLength) {
        return {QStringLiteral("短"), 64, 0, 0};
    }
    if (bytes.size() < kGoodLength || EveryByteLikeTheFirst(bytes)) {
        return {QStringLiteral("弱"), 128, 0, 0};
    }
    return {QStringLiteral("很好"), 0, 0, 255};
}

int ValidatePassword(const QString& password, const QString& confirmation, const QString& hint,
                     PASSWORD_KEY* key, int32_t* hintFlag, QString* hintOut, const PasswordCodePage& codePage) {
    const TypedPassword typed(password, codePage);
    if (const int refusal = typed.Refusal(); refusal != 0) {
        return refusal;
    }
    const TypedPassword confirmed(confirmation, codePage);
    // The trimmed bytes are compared, so a confirmation that differs only in surrounding spaces
    // still matches.
    if (typed.Bytes() != confirmed.Bytes()) {
        return kStringPasswordsDiffer;
    }
    // The hint's length is counted in QString UTF-16 units.
    if (hint.size() > kMaxHintChars) {
        return kStringHintTooLong;
    }
    typed.MakeKey(key);
    *hintFlag = 1;
    *hintOut = hint;
    return 0;
}

int ValidateStrongPassword(const QString& password, const QString& confirmation, const QString& hint,
                           SecureBuffer* passwordBytes, size_t* length, int32_t* hintFlag, QString* hintOut,
                           const PasswordCodePage& codePage) {
    const TypedPassword typed(password, codePage, kVolumeKindStrong);
    if (const int refusal = typed.Refusal(); refusal != 0) {
        return refusal;
    }
    const TypedPassword confirmed(confirmation, codePage, kVolumeKindStrong);
    if (typed.Bytes() != confirmed.Bytes()) {
        return kStringPasswordsDiffer;
    }
    if (hint.size() > kMaxHintChars) {
        return kStringHintTooLong;
    }
    // The copy always has kMaxStrongPasswordBytes, which the accepted length never exceeds; only
    // the first *length bytes hold the password.
    SecureBuffer copy(kMaxStrongPasswordBytes);
    // When the secure copy comes back empty, kStringPasswordEmpty is returned and no output is
    // written.
    if (copy.empty()) return kStringPasswordEmpty;
    std::memcpy(copy.data(), typed.Bytes().data(), typed.Bytes().size());
    *passwordBytes = std::move(copy);
    *length = typed.Bytes().size();
    *hintFlag = 1;
    *hintOut = hint;
    return 0;
}
