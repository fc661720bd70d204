#include "driver/nimbrel/system_log.h"

#include <syslog.h>

#include <cstdarg>
#include <string_view>

#include <fuse_log.h>

namespace {

// The host's lines start with its name, which syslog already puts in front of each.
constexpr std::string_view kOwnPrefix = "nimbrel: ";

// libfuse's levels are syslog's priorities, in the same order.
void SendFuseMessageToSystemLog(enum fuse_log_level level, const char* format, va_list arguments) {
    vsyslog(LOG_DAEMON | static_cast<int>(level), format, arguments);
}

}  // namespace

SystemLog::SystemLog() {
    openlog("nimbrel", LOG_PID, LOG_DAEMON);
    fuse_set_log_func(SendFuseMessageToSystemLog);
}

SystemLog::~SystemLog() {
    buffer_.Finish();
    fuse_set_log_func(nullptr);  // back to libfuse's own: standard error
    closelog();
}

std::string SystemLog::TakeStartTranscript() {
    stream_.flush();
    keepingTranscript_ = false;
    return std::move(transcript_);
}

void SystemLog::WriteLine(const std::string& line) {
    if (keepingTranscript_) transcript_ += line + "\n";
    std::string_view message = line;
    if (message.starts_with(kOwnPrefix)) message.remove_prefix(kOwnPrefix.size());
    // Nothing the host says is routine: it speaks when something needs a look.
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(message.size()), message.data());
}

SystemLog::LineBuffer::int_type SystemLog::LineBuffer::overflow(int_type character) {
    if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
    const char text = traits_type::to_char_type(character);
    xsputn(&text, 1);
    return character;
}

std::streamsize SystemLog::LineBuffer::xsputn(const char* text, std::streamsize count) {
    for (std::streamsize i = 0; i < count; ++i) {
        if (text[i] == '\n') {
            log_->WriteLine(line_);
            line_.clear();
        } else {
            line_ += text[i];
        }
    }
    return count;
}

void SystemLog::LineBuffer::Finish() {
    if (line_.empty()) return;
    log_->WriteLine(line_);
    line_.clear();
}
