/*
 * Starts a mkfs tool with posix_spawn, with standard input on /dev/null and both outputs on one
 * pipe, then reads that pipe until it ends and waits for the exit status. SpawnActions and
 * SpawnedChild tie the spawn's file actions and the child to scope. So every early return frees
 * the actions, and a child not yet waited for is killed and reaped. The child's environment is the
 * caller's, with the locale variables swapped for LC_ALL=C.
 */
#include "platform/system/formatting_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/unique_fd.h"
#include "platform/system/exec_arguments.h"

extern char** environ;

namespace {

// A started child, killed and reaped when its owner goes before it was waited for.
class SpawnedChild {
public:
    explicit SpawnedChild(pid_t pid) : pid_(pid) {}
    ~SpawnedChild() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;

    // The exit status; -1 when the child ended by a signal.
    int Wait() {
        int status = 0;
        pid_t ended;
        do {
            ended = waitpid(pid_, &status, 0);
        } while (ended < 0 && errno == EINTR);
        // Cleared even when waitpid failed, so the destructor never kills or waits for this pid a
        // second time.
        pid_ = -1;
        // A child killed by a signal and a waitpid that failed for a reason other than EINTR both
        // give -1.
        return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_;
};

// The file actions of a spawn, destroyed with it.
class SpawnActions {
public:
    SpawnActions() { ready_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ready_) posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    bool ready() const { return ready_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ready_ = false;
};

// The environment of the caller with the locale variables replaced by "C".
std::vector<std::string> CLocaleEnvironment() {
    std::vector<std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        // Drops every LC_ variable, LANG and LANGUAGE, so the single LC_ALL=C added below is the
        // only locale setting the tool sees.
        if (text.substr(0, 3) != "LC_" && text.substr(0, 5) != "LANG=" &&
            text.substr(0, 9) != "LANGUAGE=") {
            variables.emplace_back(text);
        }
    }
    variables.emplace_back("LC_ALL=C");
    return variables;
}

}  // namespace

int RunFormatTool(const std::vector<std::string>& argv,
                  const std::function<void(std::string_view)>& onOutput) {
    if (argv.empty() || argv[0].empty() || argv[0].front() != '/') {
        return -1;
    }
    int ends[2];
    // O_CLOEXEC keeps both ends out of the exec. The dup2 actions below still give the child its
    // descriptors 1 and 2, because dup2 clears that flag on the copies.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return -1;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    SpawnActions actions;
    if (!actions.ready() ||
        posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1) != 0 ||
        posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 2) != 0) {
        return -1;
    }
    // Copied because PointersOf needs writable texts, and both vectors must stay alive until
    // posix_spawn returns.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = CLocaleEnvironment();
    std::vector<char*> argumentPointers = PointersOf(arguments);
    std::vector<char*> environmentPointers = PointersOf(environment);
    pid_t pid = -1;
    if (posix_spawn(&pid, arguments[0].c_str(), actions.get(), nullptr, argumentPointers.data(),
                    environmentPointers.data()) != 0) {
        return -1;
    }
    SpawnedChild child(pid);
    // Without closing this process's own copy of the write end, read below would never return 0
    // and the loop would block for good.
    writeEnd.Reset();  // the pipe ends when the child (and any child of its) is done

    char buffer[4096];
    for (;;) {
        const ssize_t got = read(readEnd.get(), buffer, sizeof(buffer));
        if (got > 0) {
            if (onOutput) onOutput(std::string_view(buffer, static_cast<size_t>(got)));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    return child.Wait();
}
