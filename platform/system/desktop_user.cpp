#include "platform/system/desktop_user.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "platform/posix/unique_fd.h"
#include "platform/system/exec_arguments.h"
#include "platform/system/program_locale.h"

extern char** environ;

namespace {

constexpr char kPlainPath[] = "/usr/local/bin:/usr/bin:/bin";
constexpr uid_t kNoUser = static_cast<uid_t>(-1);

// The variables of this process that a program on the user's desktop needs.
constexpr std::array<std::string_view, 7> kKeptVariables{
    "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "LANG", "LANGUAGE"};

bool ParseUid(std::string_view text, uid_t* uid) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value >= kNoUser) {
        return false;
    }
    *uid = static_cast<uid_t>(value);
    return true;
}

bool AccountOf(uid_t uid, DesktopUser* user) {
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    user->uid = uid;
    user->gid = entry.pw_gid;
    user->name = entry.pw_name;
    user->home = entry.pw_dir != nullptr ? entry.pw_dir : "";
    return true;
}

bool OwnedBy(const std::string& path, uid_t uid, mode_t type) {
    struct stat info{};
    return lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type && info.st_uid == uid;
}

// This process's environment, with the language the person had before the program
// took its own (program_locale.h).
std::vector<std::string> OwnEnvironment() {
    std::vector<std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!IsLanguageVariable(*entry)) {
            variables.emplace_back(*entry);
        }
    }
    for (const std::string& variable : LanguageVariablesAsStarted()) {
        variables.push_back(variable);
    }
    return variables;
}

bool IsKept(std::string_view variable) {
    const std::string_view name = variable.substr(0, variable.find('='));
    if (name.starts_with("LC_")) {
        return true;
    }
    for (const std::string_view kept : kKeptVariables) {
        if (name == kept) {
            return true;
        }
    }
    return false;
}

std::string FindProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return access(program.c_str(), X_OK) == 0 ? program : std::string();
    }
    std::string_view folders = kPlainPath;
    while (!folders.empty()) {
        const size_t colon = folders.find(':');
        const std::string candidate = std::string(folders.substr(0, colon)) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    }
    return {};
}


// In the child after fork: tell the parent why exec did not happen, and end.
[[noreturn]] void FailInChild(int reportFd) {
    const int error = errno;
    ssize_t ignored = write(reportFd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// What the first child reports when the program it started ended with a failure in time.
constexpr int kEndedWithFailure = -1;

// In the first child after fork: waits up to settleMs for the started program, and
// reports when it ended with a failure. Only plain system calls: the parent may have had
// threads.
void WatchStartedProgram(pid_t program, int settleMs, int reportFd) {
    constexpr long kPollNs = 10'000'000;
    const timespec poll{0, kPollNs};
    for (long waited = 0; waited < static_cast<long>(settleMs) * 1'000'000; waited += kPollNs) {
        int status = 0;
        const pid_t ended = waitpid(program, &status, WNOHANG);
        if (ended == program) {
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                const int report = kEndedWithFailure;
                ssize_t ignored = write(reportFd, &report, sizeof report);
                (void)ignored;
            }
            return;
        }
        if (ended < 0 && errno != EINTR) {
            return;
        }
        nanosleep(&poll, nullptr);
    }
}

}  // namespace

bool FindDesktopUser(DesktopUser* user) {
    if (geteuid() != 0) {
        return AccountOf(getuid(), user);
    }
    uid_t uid = kNoUser;
    for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && ParseUid(value, &uid)) {
            return AccountOf(uid, user);
        }
    }
    std::ifstream loginUid("/proc/self/loginuid");
    std::string text;
    if (std::getline(loginUid, text) && ParseUid(text, &uid)) {
        return AccountOf(uid, user);
    }
    return false;
}

std::vector<std::string> DesktopUserEnvironment(const DesktopUser& user, const std::vector<std::string>& ownEnvironment) {
    std::vector<std::string> variables{"HOME=" + user.home, "USER=" + user.name, "LOGNAME=" + user.name,
                                       std::string("PATH=") + kPlainPath};
    const std::string runtime = "/run/user/" + std::to_string(user.uid);
    if (OwnedBy(runtime, user.uid, S_IFDIR)) {
        variables.push_back("XDG_RUNTIME_DIR=" + runtime);
        if (OwnedBy(runtime + "/bus", user.uid, S_IFSOCK)) {
            variables.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
        }
    }
    for (const std::string& variable : ownEnvironment) {
        if (IsKept(variable)) {
            variables.push_back(variable);
        }
    }
    return variables;
}

bool StartDetachedAsDesktopUser(const std::string& program, const std::vector<std::string>& arguments,
                                int settleMs) {
    DesktopUser user;
    if (!FindDesktopUser(&user)) {
        return false;
    }
    const std::string path = FindProgram(program);
    if (path.empty()) {
        return false;
    }
    // Everything the child needs is made here: after fork only plain system calls run.
    const bool switchUser = geteuid() != user.uid;
    std::vector<std::string> environment =
        switchUser ? DesktopUserEnvironment(user, OwnEnvironment()) : OwnEnvironment();
    std::vector<gid_t> groups(64);
    if (switchUser) {
        int count = static_cast<int>(groups.size());
        if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<size_t>(count));
            if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
                return false;
            }
        }
        groups.resize(static_cast<size_t>(count));
    }
    std::vector<std::string> argumentTexts{path};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = PointersOf(argumentTexts);
    std::vector<char*> envp = PointersOf(environment);
    const std::string home = user.home.empty() ? "/" : user.home;

    const UniqueFd nullDevice(open("/dev/null", O_RDWR | O_CLOEXEC));
    int reportFds[2];
    if (!nullDevice || pipe2(reportFds, O_CLOEXEC) != 0) {
        return false;
    }
    UniqueFd reportRead(reportFds[0]);
    UniqueFd reportWrite(reportFds[1]);

    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        // The first child leaves the program's session and ends at once (or once it has
        // watched the started program for settleMs), so the program started by its own
        // child belongs to nobody here and leaves no zombie.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild < 0) {
            _exit(1);
        }
        if (grandchild > 0) {
            if (settleMs > 0) {
                // Nothing of the program stays open here while it waits but the report.
                const int report = reportWrite.get();
                close_range(3, static_cast<unsigned>(report - 1), 0);
                close_range(static_cast<unsigned>(report + 1), ~0u, 0);
                WatchStartedProgram(grandchild, settleMs, report);
            }
            _exit(0);
        }
        if (dup2(nullDevice.get(), 0) < 0 || dup2(nullDevice.get(), 1) < 0 || dup2(nullDevice.get(), 2) < 0) {
            FailInChild(reportWrite.get());
        }
        close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
        if (switchUser && (setgroups(groups.size(), groups.data()) != 0 || setgid(user.gid) != 0 ||
                           setuid(user.uid) != 0 || setuid(0) == 0)) {
            FailInChild(reportWrite.get());  // never run on as root
        }
        if (chdir(home.c_str()) != 0 && chdir("/") != 0) {
            FailInChild(reportWrite.get());
        }
        execve(path.c_str(), argv.data(), envp.data());
        FailInChild(reportWrite.get());
    }
    reportWrite.Reset();
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return false;
    }
    // The pipe closes at exec (and when the first child ends); an errno arrives instead
    // when exec did not happen, kEndedWithFailure when the program failed in time.
    int error = 0;
    ssize_t got;
    while ((got = read(reportRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    return got == 0;
}
