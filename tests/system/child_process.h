// Running other programs from the system tests: no shell, arguments passed as they
// are, every child reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct ProgramResult {
    int exitStatus = -1;  // -1: killed by a signal, timed out, or could not be started
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up in PATH, /usr/sbin and /sbin when it has no slash) with
// input on its standard input, and waits for it, killing it after timeout.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "",
                         std::chrono::seconds timeout = std::chrono::seconds(120));

// The full path of a program found as RunProgram finds it; empty when there is none.
std::string FindProgram(const std::string& name);

// A started process, owned: when the owner goes it is sent SIGTERM, and SIGKILL if
// it has not ended a few seconds later, and reaped.
class ChildProcess {
public:
    // Starts argv[0] (a path) with standard input from /dev/null and both outputs
    // appended to logPath. The child gets SIGTERM if this process dies first.
    static bool Start(const std::vector<std::string>& argv, const std::string& logPath,
                      ChildProcess* child);

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool Running();  // started and not yet ended
    // Sends SIGTERM and waits up to timeout for the end, then sends SIGKILL and waits a
    // little longer. Returns the exit status; -1 when it ended by a signal, had to be
    // killed, or could not be reaped (a process stuck in the kernel).
    int Terminate(std::chrono::seconds timeout);
    // Sends SIGKILL and waits up to timeout for the end; true once it has ended.
    bool Kill(std::chrono::seconds timeout);

private:
    bool Reap(bool wait);
    bool WaitForEnd(std::chrono::seconds limit);
    pid_t pid_ = -1;
    int status_ = 0;
};
