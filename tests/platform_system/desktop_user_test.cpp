// The desktop user behind the program, and programs started as that user: who it is,
// what environment it gets, and (as root) that the program really runs as them.
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/desktop_user.h"
#include "platform/system/instance_lock.h"
#include "platform/system/program_locale.h"
#include "tests/app_volume/scoped_environment.h"

namespace fs = std::filesystem;

namespace {

// Used as the desktop user's uid in the root-only tests; those tests are skipped when no account
// has this uid.
constexpr uid_t kNobody = 65534;

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(DesktopUserEnvironment, GivesTheUsersOwnAndKeepsOnlyDisplayAndLanguage) {
    DesktopUser user;
    // With no runtime folder for this uid, XDG_RUNTIME_DIR must not be added.
    user.uid = 4242;  // no runtime folder of this user exists
    user.name = "ann";
    user.home = "/home/ann";
    // Root's own environment: identity and PATH to be replaced, display and language variables to
    // be kept, and others to be dropped.
    const std::vector<std::string> own = {
        "HOME=/root",        "USER=root",          "PATH=/usr/sbin:/root/bin", "DISPLAY=:0",
        "XAUTHORITY=/run/user/1000/xauth", "WAYLAND_DISPLAY=wayland-0", "LANG=zh_CN.UTF-8",
        "LC_TIME=en_GB.UTF-8", "LD_PRELOAD=/tmp/evil.so", "SUDO_COMMAND=/usr/bin/tessaline",
        "XDG_CURRENT_DESKTOP=GNOME", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus",
        "DISPLAYX=1"};
    // HOME, USER and LOGNAME are expected from the DesktopUser, PATH a fixed default, and the
    // display, language and desktop variables copied from the given environment.
    const std::vector<std::string> environment = DesktopUserEnvironment(user, own);
    for (const char* expected : {"HOME=/home/ann", "USER=ann", "LOGNAME=ann", "PATH=/usr/local/bin:/usr/bin:/bin",
                                 "DISPLAY=:0", "XAUTHORITY=/run/user/1000/xauth", "WAYLAND_DISPLAY=wayland-0",
                                 "LANG=zh_CN.UTF-8", "LC_TIME=en_GB.UTF-8", "XDG_CURRENT_DESKTOP=GNOME"}) {
        EXPECT_TRUE(Contains(environment, expected)) << expected;
    }
    // DISPLAYX=1 shows that names are matched whole, not by prefix; root's session bus address
    // must not pass through either.
    for (const char* dropped : {"HOME=/root", "USER=root", "PATH=/usr/sbin:/root/bin", "LD_PRELOAD=/tmp/evil.so",
                                "SUDO_COMMAND=/usr/bin/tessaline", "DISPLAYX=1",
                                "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus"}) {
        EXPECT_FALSE(Contains(environment, dropped)) << dropped;
    }
    for (const std::string& variable : environment) {
        EXPECT_FALSE(variable.starts_with("XDG_RUNTIME_DIR=")) << "the user has no runtime folder";
    }
}

// As root: who the desktop user is, by what pkexec and sudo leave behind.
TEST(FindDesktopUser, IsTheUserBehindPkexecThenSudo) {
    // For any user but root the lookup trivially gives the caller, so there is nothing to test.
    if (geteuid() != 0) GTEST_SKIP() << "as another user the answer is always that user";
    struct Case {
        const char* pkexecUid;  // null: not set
        const char* sudoUid;
        bool found;
        uid_t uid;
    };
    const Case cases[] = {
        {"65534", nullptr, true, kNobody},
        {nullptr, "65534", true, kNobody},
        {"65534", "0", true, kNobody},  // pkexec's word first
        {"0", "65534", true, 0},        // root started it: the desktop user is root
    };
    for (const Case& c : cases) {
        // The variable is set, then unset when the case wants it absent, so absent and empty are
        // tested apart.
        ScopedEnvironment pkexec("PKEXEC_UID", c.pkexecUid ? c.pkexecUid : "");
        ScopedEnvironment sudo("SUDO_UID", c.sudoUid ? c.sudoUid : "");
        if (!c.pkexecUid) unsetenv("PKEXEC_UID");
        if (!c.sudoUid) unsetenv("SUDO_UID");
        DesktopUser user;
        // ASSERT, so the uid is not compared after a failed lookup.
        ASSERT_EQ(FindDesktopUser(&user), c.found);
        EXPECT_EQ(user.uid, c.uid);
    }
    // Malformed values are no answer: the login user of the session counts instead.
    for (const char* junk : {"abc", "", "-1", "12x", "4294967295"}) {
        ScopedEnvironment pkexec("PKEXEC_UID", junk);
        ScopedEnvironment sudo("SUDO_UID", junk);
        DesktopUser user;
        std::ifstream loginUid("/proc/self/loginuid");
        std::string text;
        std::getline(loginUid, text);
        // The test treats an empty or all-ones /proc/self/loginuid as a session without a login
        // user; only otherwise may the lookup succeed.
        const bool sessionHasUser = !text.empty() && text != "4294967295";
        EXPECT_EQ(FindDesktopUser(&user), sessionHasUser) << junk;
        if (sessionHasUser) {
            // The found uid must be the login uid as /proc prints it.
            EXPECT_EQ(std::to_string(user.uid), text) << junk;
        }
    }
}

// As root: the program started for the desktop user runs as that user, never as root.
class StartAsDesktopUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
        if (getpwuid(kNobody) == nullptr) GTEST_SKIP() << "no user 65534 here";
        std::string pattern = "/tmp/desktop_user_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work_ = pattern;
        // World-writable, so the program running as the desktop user can create its answer file
        // here.
        chmod(work_.c_str(), 0777);
        // The script writes uid, gid, HOME and SECRET into the file named by its first argument,
        // one per line.
        std::ofstream(work_ + "/who") << "#!/bin/sh\n{ id -u; id -g; echo \"$HOME\"; echo \"$SECRET\"; } > \"$1\"\n";
        chmod((work_ + "/who").c_str(), 0755);
    }
    void TearDown() override {
        if (!work_.empty()) fs::remove_all(work_);
    }
    // The program is detached, so its output is polled every 10 ms for up to 3000 tries, about 30
    // s. The file is re-read from the start each time, since it may be only partly written.
    std::vector<std::string> WaitForLines(const std::string& file, size_t count) {
        std::vector<std::string> lines;
        for (int tries = 0; tries < 3000 && lines.size() < count; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ifstream in(file);
            lines.clear();
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
        return lines;
    }
    std::string work_;
};

TEST_F(StartAsDesktopUser, RunsAsThatUserWithTheirEnvironment) {
    // SUDO_UID picks the desktop user. SECRET sits only in root's environment, so an empty fourth
    // line shows that it did not pass through.
    ScopedEnvironment sudo("SUDO_UID", std::to_string(kNobody));
    ScopedEnvironment secret("SECRET", "root's own");
    unsetenv("PKEXEC_UID");
    const std::string answer = work_ + "/answer";
    ASSERT_TRUE(StartDetachedAsDesktopUser(work_ + "/who", {answer}));
    const std::vector<std::string> lines = WaitForLines(answer, 4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::to_string(kNobody));
    EXPECT_EQ(lines[1], std::to_string(getpwuid(kNobody)->pw_gid));
    EXPECT_EQ(lines[2], getpwuid(kNobody)->pw_dir);
    EXPECT_EQ(lines[3], "") << "root's other variables stay behind";
    struct stat info{};
    ASSERT_EQ(stat(answer.c_str(), &info), 0);
    // The answer file belonging to the user shows that the program really ran under that uid.
    EXPECT_EQ(info.st_uid, kNobody) << "what it makes belongs to the user";
}

TEST_F(StartAsDesktopUser, AProgramThatCannotStartIsReported) {
    ScopedEnvironment sudo("SUDO_UID", std::to_string(kNobody));
    // A missing absolute path and a name found nowhere must both fail at start.
    EXPECT_FALSE(StartDetachedAsDesktopUser(work_ + "/missing", {}));
    EXPECT_FALSE(StartDetachedAsDesktopUser("no-such-program-anywhere", {}));
    // The user may not run it: exec fails after the switch, and nothing runs as root.
    chmod((work_ + "/who").c_str(), 0700);
    EXPECT_FALSE(StartDetachedAsDesktopUser(work_ + "/who", {work_ + "/answer"}));
    EXPECT_FALSE(fs::exists(work_ + "/answer"));
}

// An opener that fails at once (nothing on the desktop can open what it is given) is
// reported; one that ends well, or runs on, has started.
TEST_F(StartAsDesktopUser, AProgramThatFailsAtOnceIsReportedWhenWaitedFor) {
    ScopedEnvironment sudo("SUDO_UID", std::to_string(kNobody));
    unsetenv("PKEXEC_UID");
    struct Case {
        const char* script;
        bool started;
    };
    const Case cases[] = {
        {"exit 3", false},
        {"kill -9 $$", false},
        {"exit 0", true},
        {"sleep 5", true},
    };
    for (const Case& c : cases) {
        const std::string program = work_ + "/opener";
        std::ofstream(program) << "#!/bin/sh\n" << c.script << "\n";
        chmod(program.c_str(), 0755);
        const auto begin = std::chrono::steady_clock::now();
        // Given a wait, a script that exits non-zero or is killed within it counts as not started.
        // One that exits 0 or is still running counts as started. Every call must return within 20
        // s.
        EXPECT_EQ(StartDetachedAsDesktopUser(program, {"/some/folder"}, 1000), c.started) << c.script;
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20)) << "it never waits for good";
        // Without a wait, only the start counts.
        EXPECT_TRUE(StartDetachedAsDesktopUser(program, {"/some/folder"})) << c.script;
    }
}

TEST(InstanceLock, OneHolderAtATime) {
    std::string pattern = "/tmp/instance_lock_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string path = pattern + "/program.lock";
    {
        InstanceLock first(path);
        InstanceLock second(path);
        // Acquire(0) tries once without waiting; while first holds the lock, second fails and
        // reports not holding it.
        ASSERT_TRUE(first.Acquire(0));
        EXPECT_FALSE(second.Acquire(0));
        EXPECT_FALSE(second.Held());
        // A bounded wait must end and fail while the holder keeps the lock.
        EXPECT_FALSE(second.Acquire(50)) << "a wait that runs out";
        first.Release();
        // After Release the lock is free to the other object, and the earlier holder cannot take
        // it back.
        EXPECT_TRUE(second.Acquire(0));
        EXPECT_FALSE(first.Acquire(0));
    }
    InstanceLock third(path);
    // Leaving the block destroyed both objects, and with them the held lock.
    EXPECT_TRUE(third.Acquire(0)) << "a holder that goes gives the lock back";
    fs::remove_all(pattern);
}

TEST(AuditSessionId, IsTheKernelsOrNone) {
    std::ifstream file("/proc/self/sessionid");
    std::string text;
    std::getline(file, text);
    // The kernel's audit session id as text, or "none" when the file is empty or holds the
    // all-ones unset value.
    const std::string id = AuditSessionId();
    if (text.empty() || text == "4294967295") {
        EXPECT_EQ(id, "none");
    } else {
        EXPECT_EQ(id, text);
    }
}

TEST(InstanceLock, ALockFileTakenAwayWhileWaitingIsNotHeld) {
    std::string pattern = "/tmp/instance_lock_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string path = pattern + "/program.lock";
    InstanceLock first(path);
    ASSERT_TRUE(first.Acquire(0));
    InstanceLock second(path);
    // Release removes the lock file while second is waiting, so second must lock a file that is at
    // the path, not the one taken away.
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        first.Release();  // the file goes with the lock
    });
    EXPECT_TRUE(second.Acquire(5000));
    letGo.join();
    EXPECT_TRUE(fs::exists(path)) << "the second holds a file at the path";
    InstanceLock third(path);
    // A third object failing shows that second's lock is on the file now at the path.
    EXPECT_FALSE(third.Acquire(0)) << "one holder at a time";
    second.Release();
    // Release removes the lock file as well as the lock.
    EXPECT_FALSE(fs::exists(path)) << "a holder that lets go takes its file away";
    fs::remove_all(pattern);
}

// Lock files and sockets of instances that were killed go; a running instance's stay.
TEST(RemoveStaleInstanceFiles, TakesAwayOnlyWhatNobodyHolds) {
    std::string pattern = "/tmp/instance_files_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    // bind creates the socket file; closing without unlinking leaves it behind, as a killed
    // instance would.
    const auto makeSocket = [&](const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
        close(fd);  // the file stays, as a killed instance leaves it
    };
    for (const char* session : {"12", "none", "77"}) {
        std::ofstream(folder + "/App1.0-" + session + ".lock");
        makeSocket(folder + "/App1.0-" + session + ".sock");
    }
    std::ofstream(folder + "/Other-5.lock");      // not ours
    std::ofstream(folder + "/App1.0-9.sock.x");   // not a name of ours
    // Session 77's lock is held, so its files must survive.
    InstanceLock running(folder + "/App1.0-77.lock");
    ASSERT_TRUE(running.Acquire(0));

    // Two unheld sessions, 12 and none, lose their lock and socket, four files in all; the
    // expected count is 2.
    EXPECT_EQ(RemoveStaleInstanceFiles(folder, "App1.0-", ".lock", ".sock"), 2);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // Files with another prefix, or with text after the socket suffix, are left alone along with
    // session 77's pair.
    EXPECT_EQ(left, (std::vector<std::string>{"App1.0-77.lock", "App1.0-77.sock", "App1.0-9.sock.x", "Other-5.lock"}));
    EXPECT_TRUE(running.Held());
    fs::remove_all(pattern);
}

// The program's own language, and the person's for what is started for them.
TEST(ProgramLocale, ChineseForTheProgramThePersonsOwnForTheirPrograms) {
    ScopedEnvironment lang("LANG", "en_US.UTF-8");
    ScopedEnvironment time("LC_TIME", "en_GB.UTF-8");
    ScopedEnvironment language("LANGUAGE", "en_US:en");
    ScopedEnvironment all("LC_ALL", "");
    ScopedEnvironment ctype("LC_CTYPE", "");
    // Unset after ScopedEnvironment, so LC_ALL and LC_CTYPE start absent rather than empty.
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    // The program is expected to switch to Chinese: LANG and LANGUAGE replaced, LC_TIME and LC_ALL
    // removed. LC_CTYPE takes the old LANG, so the character set of typed text stays the same.
    UseProgramLocale();
    EXPECT_STREQ(getenv("LANG"), "zh_CN.UTF-8");
    EXPECT_STREQ(getenv("LANGUAGE"), "zh_CN");
    EXPECT_EQ(getenv("LC_TIME"), nullptr);
    EXPECT_EQ(getenv("LC_ALL"), nullptr);
    EXPECT_STREQ(getenv("LC_CTYPE"), "en_US.UTF-8") << "typed text keeps the character set it had";
    // The variables as they were at start, kept for programs launched on the person's behalf,
    // without the program's own Chinese values.
    const std::vector<std::string> asStarted = LanguageVariablesAsStarted();
    for (const char* variable : {"LANG=en_US.UTF-8", "LANGUAGE=en_US:en", "LC_TIME=en_GB.UTF-8"}) {
        EXPECT_TRUE(Contains(asStarted, variable)) << variable;
    }
    EXPECT_FALSE(Contains(asStarted, "LANG=zh_CN.UTF-8"));
    // Any LC_ variable counts as a language variable; a name that merely begins with LANG does
    // not.
    EXPECT_TRUE(IsLanguageVariable("LC_PAPER=x"));
    EXPECT_FALSE(IsLanguageVariable("LANGX=1"));
}

}  // namespace

