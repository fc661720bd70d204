// Where a host running as a daemon writes what it has to say: it has no terminal, so every
// line goes to the system log (syslog(3), which the journal receives as well), under the
// name "nimbrel" with the host's pid. libfuse's own messages are sent there too.
//
// Until the start has been reported, the lines are also kept: the caller that started the
// daemon prints them, so that it can say why a start failed (or what an earlier host left).
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

class SystemLog {
public:
    SystemLog();
    ~SystemLog();
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;

    // The host writes here, from one thread at a time.
    std::ostream& stream() { return stream_; }

    // The lines written so far; from now on lines go to the system log only.
    std::string TakeStartTranscript();

private:
    // Hands every complete line written to it to the log; a line without its newline
    // waits for it, or for Finish.
    class LineBuffer : public std::streambuf {
    public:
        explicit LineBuffer(SystemLog* log) : log_(log) {}
        void Finish();

    protected:
        int_type overflow(int_type character) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;

    private:
        SystemLog* log_;
        std::string line_;
    };

    void WriteLine(const std::string& line);

    LineBuffer buffer_{this};
    std::ostream stream_{&buffer_};
    bool keepingTranscript_ = true;
    std::string transcript_;
};
