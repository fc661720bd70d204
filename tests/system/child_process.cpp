/*
 * Starts and reaps child processes for the system tests without a shell: FindProgram resolves a
 * name, RunProgram runs it to completion, and ChildProcess owns a long-running one. RunProgram
 * feeds input and drains stdout and stderr through three pipes in one poll loop, so a child that
 * fills one pipe while the test writes another cannot stall both. ChildProcess keeps the pid and
 * the raw wait status. Reap is the only place that changes them, and pid_ becomes -1 once the
 * process is reaped. Terminate, Kill, Running and the destructor all go through Reap, so a child
 * is waited for only once.
 */
#include "tests/system/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

// Owns the two ends of a pipe.
struct Pipe {
    // -1 marks a closed end, so Close and the destructor never close a descriptor twice.
    int ends[2] = {-1, -1};
    // O_CLOEXEC keeps these ends from reaching an exec'd program. Only the copies that dup2 makes
    // onto 0, 1 and 2 lose the flag.
    bool Open() { return pipe2(ends, O_CLOEXEC) == 0; }
    void Close(int end) {
        if (ends[end] >= 0) {
            close(ends[end]);
            ends[end] = -1;
        }
    }
    ~Pipe() {
        Close(0);
        Close(1);
    }
};

// The pointers point into argv's strings, so argv must outlive them and stay unchanged. The final
// nullptr is the terminator execv needs.
std::vector<char*> ArgumentPointers(std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (std::string& argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// A normal exit gives its code, so exit(3) gives 3. A death by signal gives -1.
int DecodeStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return access(name.c_str(), X_OK) == 0 ? name : "";
    }
    const char* path = std::getenv("PATH");
    // /usr/sbin and /sbin are searched after PATH. An empty entry means the current folder, so
    // "/bin::/usr/bin" tries /bin, ., /usr/bin, /usr/sbin and /sbin.
    std::stringstream folders(std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::seconds timeout) {
    ProgramResult result;
    std::vector<std::string> arguments = argv;
    const std::string program = FindProgram(argv.at(0));
    if (program.empty()) {
        result.err = argv[0] + ": not found";
        return result;
    }
    // The pointer vector is built before fork, so the child allocates nothing before exec.
    std::vector<char*> pointers = ArgumentPointers(arguments);
    Pipe in;
    Pipe out;
    Pipe err;
    if (!in.Open() || !out.Open() || !err.Open()) {
        result.err = "cannot make pipes";
        return result;
    }
    // A program that ends without reading all of its input must not take the test down
    // with SIGPIPE; the write then fails with EPIPE and the input is closed.
    static const bool pipeSignalIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeSignalIgnored;
    const pid_t pid = fork();
    if (pid < 0) {
        result.err = "cannot fork";
        return result;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. The program gets the usual
        // SIGPIPE behaviour back (an ignored signal would stay ignored across exec).
        signal(SIGPIPE, SIG_DFL);
        dup2(in.ends[0], STDIN_FILENO);
        dup2(out.ends[1], STDOUT_FILENO);
        dup2(err.ends[1], STDERR_FILENO);
        execv(program.c_str(), pointers.data());
        // 127 is the exit status when execv fails.
        _exit(127);
    }
    // Without these closes the parent would still hold the child's write ends, and reading out or
    // err would never see end-of-file.
    in.Close(0);
    out.Close(1);
    err.Close(1);
    // With a nonblocking write end, a full stdin pipe does not block the loop, which must keep
    // draining output the child may be waiting to write.
    fcntl(in.ends[1], F_SETFL, O_NONBLOCK);

    size_t written = 0;
    if (input.empty()) {
        // Empty input closes stdin at once, so the program reads end-of-file.
        in.Close(1);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    // The loop ends once both outputs are closed. An input end still open then is closed by the
    // Pipe destructor.
    while (out.ends[0] >= 0 || err.ends[0] >= 0) {
        pollfd watched[3];
        int count = 0;
        for (int fd : {out.ends[0], err.ends[0]}) {
            if (fd >= 0) {
                watched[count++] = {fd, POLLIN, 0};
            }
        }
        if (in.ends[1] >= 0) {
            watched[count++] = {in.ends[1], POLLOUT, 0};
        }
        // The time left is recomputed on each round, so the total poll time never goes past the
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // EINTR starts a new round. Any other poll error leaves the loop, and the child is then
        // waited for without being killed.
        if (poll(watched, static_cast<nfds_t>(count), static_cast<int>(left.count())) < 0 &&
            errno != EINTR) {
            break;
        }
        for (int i = 0; i < count; ++i) {
            if (watched[i].revents == 0) {
                continue;
            }
            const int fd = watched[i].fd;
            if (fd == in.ends[1]) {
                const ssize_t n = write(fd, input.data() + written, input.size() - written);
                if (n > 0) {
                    written += static_cast<size_t>(n);
                }
                // Input is closed once all of it is written. It is also closed on a hard error,
                // such as EPIPE after the child closes its stdin, and the rest is dropped.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                    in.Close(1);
                }
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n > 0) {
                (fd == out.ends[0] ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                (fd == out.ends[0] ? out : err).Close(0);
            }
        }
    }
    if (timedOut) {
        // After SIGKILL the waitpid below reaps the child, so none is left behind as a zombie.
        kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = timedOut ? -1 : DecodeStatus(status);
    if (timedOut) {
        result.err += "\n[killed after the timeout]";
    }
    return result;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& logPath,
                         ChildProcess* child) {
    std::vector<std::string> arguments = argv;
    std::vector<char*> pointers = ArgumentPointers(arguments);
    // The parent's pid is taken before fork. If the parent dies before prctl takes effect, the
    // child has a new parent and would never get SIGTERM, and getppid shows this.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        // A test that crashes must not leave a host behind holding mounts.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(127);
        }
        const int nothing = open("/dev/null", O_RDONLY);
        // O_APPEND adds to an existing log rather than overwriting it.
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (nothing < 0 || log < 0) {
            _exit(127);
        }
        dup2(nothing, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        // Unlike RunProgram, argv[0] is used as the path with no search.
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    // The child object is set only after a successful fork, and a failed fork leaves it untouched.
    child->pid_ = pid;
    child->status_ = 0;
    return true;
}

ChildProcess::~ChildProcess() {
    if (Running()) {
        Terminate(std::chrono::seconds(10));
    }
}

bool ChildProcess::Reap(bool wait) {
    int status = 0;
    pid_t got;
    do {
        // WNOHANG makes waitpid return 0 while the child still runs, and Reap then returns false.
        got = waitpid(pid_, &status, wait ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == pid_) {
        status_ = status;
        // With pid_ at -1, later calls see no process and none is waited for twice.
        pid_ = -1;
        return true;
    }
    return false;
}

// Running reaps as a side effect: a child found ended is recorded and no longer counted.
bool ChildProcess::Running() { return pid_ > 0 && !Reap(false); }

bool ChildProcess::WaitForEnd(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Reap is tried before the deadline check, so a child that has already ended gives true even
    // with a zero limit.
    while (!Reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int ChildProcess::Terminate(std::chrono::seconds timeout) {
    if (pid_ <= 0) {
        // For a child already reaped, the status stored by Reap is returned again.
        return DecodeStatus(status_);
    }
    kill(pid_, SIGTERM);
    if (WaitForEnd(timeout)) {
        return DecodeStatus(status_);
    }
    // The result is -1 whether or not the SIGKILL wait succeeds.
    Kill(std::chrono::seconds(10));
    return -1;
}

bool ChildProcess::Kill(std::chrono::seconds timeout) {
    if (pid_ <= 0) {
        return true;
    }
    kill(pid_, SIGKILL);
    return WaitForEnd(timeout);
}
