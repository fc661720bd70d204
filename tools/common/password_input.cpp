#include "tools/common/password_input.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "crypto/secure_zero.h"
#include "tools/common/stop_signals.h"

namespace {

// Turns terminal echo off for its lifetime and restores the previous settings.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &saved_) != 0) {
            return;
        }
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;  // the user still sees the line end
        active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) {
            tcsetattr(fd_, TCSAFLUSH, &saved_);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // a prompt that cannot be shown does not stop the reading
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
}

// Reads byte by byte up to '\n' so that nothing after the line is consumed and no
// copy of the password is left in a stream buffer. With stop, a caught stop signal ends
// the reading (false).
bool ReadLine(int fd, SecretLine* line, const StopSignals* stop = nullptr) {
    bool pendingCarriageReturn = false;
    for (;;) {
        if (stop != nullptr && stop->Caught() != 0) {
            return false;
        }
        char byte = 0;
        const ssize_t got = read(fd, &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0 || byte == '\n') {
            return true;
        }
        // A '\r' counts only when it is not the end of a "\r\n" line end.
        if (pendingCarriageReturn) {
            line->Append('\r');
        }
        pendingCarriageReturn = byte == '\r';
        if (!pendingCarriageReturn) {
            line->Append(byte);
        }
        SecureZero(&byte, sizeof(byte));
    }
}

}  // namespace

SecretLine::~SecretLine() = default;

void SecretLine::Append(char byte) {
    if (length_ < bytes_.size()) {
        bytes_.data()[length_++] = static_cast<std::byte>(byte);
    }
}

bool ReadPasswordLine(int fd, int promptFd, SecretLine* line, std::string_view prompt) {
    if (!isatty(fd)) {
        return ReadLine(fd, line);
    }
    // A signal while echo is off must not leave the terminal without it: the signal is
    // held until echo is back, then delivered as it would have been.
    StopSignals stop(StopSignals::Calls::kInterruptCalls);
    WriteAll(promptFd, prompt);
    bool read = false;
    {
        EchoOff echoOff(fd);
        read = ReadLine(fd, line, &stop);
    }
    if (stop.Caught() != 0) {
        WriteAll(promptFd, "\n");  // the prompt's line ends where the user stopped
        read = false;
    }
    stop.RestoreAndRedeliver();
    return read;
}
