// The desktop user behind the program, and programs started as that user: who it is,
// what environment it gets, and (as root) that the program really runs as them.
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/desktop_user.h"
#include "platform/system/instance_lock.h"
#include "tests/app_volume/scoped_environment.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(DesktopUserEnvironment, GivesTheUsersOwnAndKeepsOnlyDisplayAndLanguage) {
    DesktopUser user;
    user.uid = 4242;  // no runtime folder of this user exists
    user.name = "ann";
    user.home = "/home/ann";
    const std::vector<std::string> own = {
        "HOME=/root",        "USER=root",          "PATH=/usr/sbin:/root/bin", "DISPLAY=:0",
        "XAUTHORITY=/run/user/1000/xauth", "WAYLAND_DISPLAY=wayland-0", "LANG=zh_CN.UTF-8",
        "LC_TIME=en_GB.UTF-8", "LD_PRELOAD=/tmp/evil.so", "SUDO_COMMAND=/usr/bin/tessaline",
        "XDG_CURRENT_DESKTOP=GNOME", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus",
        "DISPLAYX=1"};
    const std::vector<std::string> environment = DesktopUserEnvironment(user, own);
    for (const char* expected : {"HOME=/home/ann", "USER=ann", "LOGNAME=ann", "PATH=/usr/local/bin:/usr/bin:/bin",
                                 "DISPLAY=:0", "XAUTHORITY=/run/user/1000/xauth", "WAYLAND_DISPLAY=wayland-0",
                                 "LANG=zh_CN.UTF-8", "LC_TIME=en_GB.UTF-8", "XDG_CURRENT_DESKTOP=GNOME"}) {
        EXPECT_TRUE(Contains(environment, expected)) << expected;
    }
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
        ScopedEnvironment pkexec("PKEXEC_UID", c.pkexecUid ? c.pkexecUid : "");
        ScopedEnvironment sudo("SUDO_UID", c.sudoUid ? c.sudoUid : "");
        if (!c.pkexecUid) unsetenv("PKEXEC_UID");
        if (!c.sudoUid) unsetenv("SUDO_UID");
        DesktopUser user;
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
        const bool sessionHasUser = !text.empty() && text != "4294967295";
        EXPECT_EQ(FindDesktopUser(&user), sessionHasUser) << junk;
        if (sessionHasUser) {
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
        chmod(work_.c_str(), 0777);
        std::ofstream(work_ + "/who") << "#!/bin/sh\n{ id -u; id -g; echo \"$HOME\"; echo \"$SECRET\"; } > \"$1\"\n";
        chmod((work_ + "/who").c_str(), 0755);
    }
    void TearDown() override {
        if (!work_.empty()) fs::remove_all(work_);
    }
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
    EXPECT_EQ(info.st_uid, kNobody) << "what it makes belongs to the user";
}

TEST_F(StartAsDesktopUser, AProgramThatCannotStartIsReported) {
    ScopedEnvironment sudo("SUDO_UID", std::to_string(kNobody));
    EXPECT_FALSE(StartDetachedAsDesktopUser(work_ + "/missing", {}));
    EXPECT_FALSE(StartDetachedAsDesktopUser("no-such-program-anywhere", {}));
    // The user may not run it: exec fails after the switch, and nothing runs as root.
    chmod((work_ + "/who").c_str(), 0700);
    EXPECT_FALSE(StartDetachedAsDesktopUser(work_ + "/who", {work_ + "/answer"}));
    EXPECT_FALSE(fs::exists(work_ + "/answer"));
}

TEST(InstanceLock, OneHolderAtATime) {
    std::string pattern = "/tmp/instance_lock_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string path = pattern + "/program.lock";
    {
        InstanceLock first(path);
        InstanceLock second(path);
        ASSERT_TRUE(first.Acquire(0));
        EXPECT_FALSE(second.Acquire(0));
        EXPECT_FALSE(second.Held());
        EXPECT_FALSE(second.Acquire(50)) << "a wait that runs out";
        first.Release();
        EXPECT_TRUE(second.Acquire(0));
        EXPECT_FALSE(first.Acquire(0));
    }
    InstanceLock third(path);
    EXPECT_TRUE(third.Acquire(0)) << "a holder that goes gives the lock back";
    fs::remove_all(pattern);
}

TEST(AuditSessionId, IsTheKernelsOrNone) {
    std::ifstream file("/proc/self/sessionid");
    std::string text;
    std::getline(file, text);
    const std::string id = AuditSessionId();
    if (text.empty() || text == "4294967295") {
        EXPECT_EQ(id, "none");
    } else {
        EXPECT_EQ(id, text);
    }
}

}  // namespace
