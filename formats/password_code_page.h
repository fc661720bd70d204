// The bytes a typed password becomes. The key is made from the password's bytes in the
// code page of the system it was typed on: a container made on a Chinese Windows system
// holds the GBK (code page 936) bytes of a Chinese password, one made here the bytes of
// the locale's character set (UTF-8 on a usual system). So a password is converted to
// the code page the container was made with before it is trimmed and measured.
//
// Code pages are named as the C library's iconv knows them: "GBK", "CP936", "BIG5",
// "UTF-8". The default is the locale's character set; a locale without one of its own
// (C, POSIX: plain ASCII) counts as UTF-8, which is how the program reads typed text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class PasswordCodePage {
public:
    // The locale's character set.
    PasswordCodePage() = default;
    // The code page of that name (the empty name is the locale's); nothing when a
    // password cannot be converted to it.
    static std::optional<PasswordCodePage> Named(const std::string& name);

    // The name it was given; empty for the locale's.
    const std::string& Name() const { return name_; }

    // Converts text (UTF-16) into this code page, writing at most capacity bytes to out;
    // returns their number. A character that does not fit whole in the room left ends
    // the text, as a field read into a fixed buffer does. A character the code page
    // cannot hold becomes '?', once for each of its UTF-16 units, as Windows converts it
    // with the code page's default character, so keys made there from such text match.
    size_t Convert(std::u16string_view text, char* out, size_t capacity) const;

    // The same for text in the locale's character set, as a terminal gives it. A byte
    // that is not valid there counts as a character the code page cannot hold.
    size_t ConvertLocal(std::string_view text, char* out, size_t capacity) const;

private:
    explicit PasswordCodePage(std::string name) : name_(std::move(name)) {}
    std::string name_;
};
