// How `nimbrel --daemon` leaves the process that started it, as a daemon does: the host
// goes on in a grandchild that is in a session of its own and leads none (so it can never
// take a terminal), works in "/" (so it never holds the caller's folder), and has
// /dev/null for its standard streams and no other descriptor of the caller's (so that
// `out=$(nimbrel --daemon 2>&1)` returns). The caller waits until the host reports how
// its start went and exits with that status, after printing what the host said meanwhile.
#pragma once

#include <optional>
#include <string>

class DaemonStart {
public:
    // In the caller: returns the exit status it should end with, once the daemon has
    // reported (1 when the daemon could not be made or ended without a word). In the
    // daemon: returns nothing, and the daemon goes on to start the host.
    std::optional<int> Detach();

    // In the daemon, once: tells the waiting caller whether the host serves, and what
    // the host said while starting (printed on the caller's standard error).
    void Report(bool started, const std::string& said);

    DaemonStart() = default;
    ~DaemonStart();
    DaemonStart(const DaemonStart&) = delete;
    DaemonStart& operator=(const DaemonStart&) = delete;

private:
    int reportFd_ = -1;  // the daemon's end of the pipe to the caller
};
