// The rules every password field follows: how a typed password becomes bytes and
// then a PASSWORD_KEY, how the strength meter of the password page rates it, and
// the checks of the password page (password, confirmation, hint).
//
// A password is taken as a password field yields it: the typed text in the password
// code page (the PasswordCodePage setting; by default the locale's character set, UTF-8
// on a usual system), cut to 63 bytes before anything else happens, then leading and
// trailing spaces removed. It must then be 1 to 31 bytes.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/secure_memory.h"
#include "formats/password_code_page.h"
#include "formats/key_slots.h"
#include "formats/mount_request.h"
#include "formats/password_key.h"
#include "res/string_table.h"

// Longest hint the password page accepts, in UTF-16 code units.
inline constexpr int kMaxHintChars = 63;

// The bytes of one typed password, as read from its field. They live only inside
// this object, in secure memory (locked, undumpable), and are wiped with it.
class TypedPassword {
public:
    explicit TypedPassword(const QString& typed, const PasswordCodePage& codePage = PasswordCodePage(),
                           uint8_t kind = kVolumeKindCompatible);
    ~TypedPassword();
    TypedPassword(const TypedPassword&) = delete;
    TypedPassword& operator=(const TypedPassword&) = delete;

    // The password: cut to 63 bytes, then trimmed of spaces.
    std::string_view Bytes() const { return {Buffer() + first_, length_}; }

    // The message id that refuses this password (115 empty, 116 longer than 31 bytes,
    // or for a strong volume 255), or 0 when it is acceptable.
    int Refusal() const;

    // Writes the key (32 zero bytes, the password's bytes at the start) and returns 0,
    // or returns the refusal and leaves the key untouched.
    int MakeKey(PASSWORD_KEY* key) const;

private:
    const char* Buffer() const { return reinterpret_cast<const char*>(buffer_.data()); }

    SecureBuffer buffer_;  // empty when memory is short: the password reads as empty
    size_t maxLength_ = kMaxPasswordBytes;
    size_t first_ = 0;
    size_t length_ = 0;
};

// What the strength meter beside the password shows: a word and its text colour.
struct PasswordStrength {
    QString text;
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

// Rates a typed password (read as above), first match wins:
//   more than 31 bytes  "太长" red (255, 0, 0)
//   empty               "空"   black (0, 0, 0), also the meter before anything is typed
//   fewer than 6 bytes  "短"   very dark red (64, 0, 0)
//   fewer than 8 bytes, or every byte the same as the first
//                       "弱"   dark red (128, 0, 0)
//   otherwise           "很好" blue (0, 0, 255)
// A strong volume's password is read cut to 511 bytes and rates "太长" above 255.
PasswordStrength RatePasswordStrength(const QString& typed, const PasswordCodePage& codePage = PasswordCodePage(),
                                      uint8_t kind = kVolumeKindCompatible);

// The password page's check when the user accepts it. Returns 0 and fills the key,
// the hint flag (always 1, also without a hint) and the hint; or returns the first
// refusal in this order: 115 or 116 for the password, 117 when the confirmation is
// not the same bytes, 114 for a hint of more than 63 characters. On a refusal the
// outputs are left as they were. The hint is taken as typed, without trimming.
int ValidatePassword(const QString& password, const QString& confirmation, const QString& hint,
                     PASSWORD_KEY* key, int32_t* hintFlag, QString* hintOut,
                     const PasswordCodePage& codePage = PasswordCodePage());

// The same checks for a strong volume's password (1 to 255 bytes after trimming):
// returns 0 and copies the password's bytes into *password (which must hold 255),
// their number into *length, or returns the first refusal.
int ValidateStrongPassword(const QString& password, const QString& confirmation, const QString& hint,
                           SecureBuffer* passwordBytes, size_t* length, int32_t* hintFlag, QString* hintOut,
                           const PasswordCodePage& codePage = PasswordCodePage());
