#include "driver/nimbrel/daemon_start.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kStarted = 1;
constexpr char kNotStarted = 0;

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// In the caller: the report is one byte (started or not) and then what the host said.
int WaitForReport(int reportFd, pid_t child) {
    int childStatus = 0;
    while (waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    std::string report;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(reportFd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        report.append(chunk, static_cast<size_t>(got));
    }
    close(reportFd);
    if (report.empty()) {
        std::fputs("nimbrel: the host ended before it was ready (see the system log)\n", stderr);
        return 1;
    }
    std::fwrite(report.data() + 1, 1, report.size() - 1, stderr);
    return report[0] == kStarted ? 0 : 1;
}

// In the daemon: nothing of the caller's stays open or in use but the report pipe, which
// is moved to fd 3 or above first (a caller may have started us with a standard stream
// closed, and then the pipe can be one of 0 to 2).
int LeaveTheCallersThings(int reportFd) {
    const int kept = fcntl(reportFd, F_DUPFD_CLOEXEC, 3);
    close(reportFd);
    if (chdir("/") != 0) std::perror("nimbrel: chdir /");
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
        for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
            if (stream != devNull) dup2(devNull, stream);
        }
        if (devNull > STDERR_FILENO) close(devNull);
    }
    if (kept > 3) close_range(3, static_cast<unsigned>(kept) - 1, 0);
    close_range(static_cast<unsigned>(kept) + 1, ~0U, 0);
    return kept;
}

}  // namespace

std::optional<int> DaemonStart::Detach() {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("nimbrel: pipe");
        return 1;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("nimbrel: fork");
        close(pipeFds[0]);
        close(pipeFds[1]);
        return 1;
    }
    if (child > 0) {
        close(pipeFds[1]);
        return WaitForReport(pipeFds[0], child);
    }

    // The child: a session of its own, and the daemon in a grandchild that leads none.
    close(pipeFds[0]);
    const pid_t grandchild = setsid() < 0 ? -1 : fork();
    if (grandchild != 0) {
        if (grandchild < 0) {
            const std::string said = std::string(1, kNotStarted) + "nimbrel: cannot detach: " +
                                     std::strerror(errno) + "\n";
            WriteAll(pipeFds[1], said.data(), said.size());
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    reportFd_ = LeaveTheCallersThings(pipeFds[1]);
    return std::nullopt;
}

// The caller may have gone meanwhile: the host ignores SIGPIPE, and a failed write
// changes nothing for it.
void DaemonStart::Report(bool started, const std::string& said) {
    if (reportFd_ < 0) return;
    const std::string report = std::string(1, started ? kStarted : kNotStarted) + said;
    WriteAll(reportFd_, report.data(), report.size());
    close(reportFd_);
    reportFd_ = -1;
}

DaemonStart::~DaemonStart() {
    if (reportFd_ >= 0) close(reportFd_);
}
