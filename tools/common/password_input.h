// Reading a password for the command-line tools: from the terminal without echo, or
// one line from standard input when that is not a terminal. Ctrl-C, SIGTERM or SIGHUP at
// the prompt gives the terminal its echo back before the signal takes effect.
#pragma once

#include <cstddef>
#include <string_view>

#include "crypto/secure_memory.h"
#include "formats/password_key.h"

// One typed line, kept to the bytes the program itself reads from a password field, in
// secure memory (locked, undumpable, wiped when it goes out of scope).
class SecretLine {
public:
    // capacity: the most bytes kept (a strong volume's password field keeps 511).
    explicit SecretLine(size_t capacity = kPasswordReadLimit) : bytes_(capacity) {}
    ~SecretLine();
    SecretLine(const SecretLine&) = delete;
    SecretLine& operator=(const SecretLine&) = delete;

    // Adds one byte; bytes beyond the limit are dropped, as the program's field does.
    void Append(char byte);
    std::string_view View() const { return {reinterpret_cast<const char*>(bytes_.data()), length_}; }

private:
    SecureBuffer bytes_;  // empty (and every byte dropped) when memory is short
    size_t length_ = 0;
};

// Reads up to the end of the line (or of the input) from fd. When fd is a terminal
// the prompt goes to promptFd and echo is off while the user types. The line end
// ("\n" or "\r\n") is not part of the password. False when reading fails.
bool ReadPasswordLine(int fd, int promptFd, SecretLine* line,
                      std::string_view prompt = "Password: ");
