// tessaline-cli watch: volumes left alone are unmounted, one a program holds or uses
// stays until it is let go; before sleep and at the end of a user's last session
// (signals of a stand-in login manager on a private bus) volumes go the same way; and
// what was written just before is whole when the volume is mounted again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/app_volume/scoped_environment.h"
#include "tests/app_volume/scratch_folders.h"
#include "tests/system/child_process.h"
#include "tests/system/nimbrel_host_fixture.h"
#include "tests/system/path_holder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kPassword[] = "watch secret 9";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes that differ from file to file, written without fsync: what a program leaves in
// the page cache just before the volume goes.
std::string WriteUnsynced(const std::string& path, unsigned seed, size_t length = 3 << 20) {
    std::mt19937 random(seed);
    std::string bytes(length, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
    return bytes;
}

// A stand-in for the login manager on a private bus: answers Inhibit with one end of a
// pipe (the other end tells whether the inhibitor is still held) and ListSessions from
// its table, and sends PrepareForSleep and SessionRemoved when told. sd-bus objects
// belong to one thread, so everything runs in the stand-in's own; the test hands it work.
class FakeLogind {
public:
    ~FakeLogind() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (const int fd : inhibitorEnds_) close(fd);
        if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    }

    bool Start(const std::string& address, std::string* why) {
        int result = sd_bus_new(&bus_);
        if (result >= 0) result = sd_bus_set_address(bus_, address.c_str());
        if (result >= 0) result = sd_bus_set_bus_client(bus_, 1);
        if (result >= 0) result = sd_bus_start(bus_);
        if (result >= 0) {
            result = sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                                              "org.freedesktop.login1.Manager", kVtable, this);
        }
        if (result >= 0) result = sd_bus_request_name(bus_, "org.freedesktop.login1", 0);
        if (result < 0) {
            *why = std::string("stand-in login manager: ") + std::strerror(-result);
            return false;
        }
        thread_ = std::thread([this] { Serve(); });
        return true;
    }

    void SetSessions(std::vector<std::pair<std::string, uint32_t>> sessions) {
        std::lock_guard guard(lock_);
        sessions_ = std::move(sessions);
    }
    void EmitPrepareForSleep(bool before) {
        Post([this, before] {
            sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                               "b", before ? 1 : 0);
        });
    }
    void EmitSessionRemoved(const std::string& id) {
        Post([this, id] {
            const std::string path = "/org/freedesktop/login1/session/_3" + id;
            sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "SessionRemoved",
                               "so", id.c_str(), path.c_str());
        });
    }
    int InhibitCalls() {
        std::lock_guard guard(lock_);
        return static_cast<int>(inhibitorEnds_.size());
    }
    // Whether the last inhibitor handed out is still held by its taker.
    bool InhibitorHeld() {
        int fd = -1;
        {
            std::lock_guard guard(lock_);
            if (inhibitorEnds_.empty()) return false;
            fd = inhibitorEnds_.back();
        }
        pollfd watch{fd, POLLIN, 0};
        return poll(&watch, 1, 0) == 0;  // no end of file yet: the write end is open
    }

private:
    static int Inhibit(sd_bus_message* message, void* self, sd_bus_error*) {
        auto* fake = static_cast<FakeLogind*>(self);
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
        const int result = sd_bus_reply_method_return(message, "h", ends[1]);  // sends a copy
        close(ends[1]);
        std::lock_guard guard(fake->lock_);
        fake->inhibitorEnds_.push_back(ends[0]);
        return result;
    }
    static int ListSessions(sd_bus_message* message, void* self, sd_bus_error*) {
        auto* fake = static_cast<FakeLogind*>(self);
        sd_bus_message* reply = nullptr;
        int result = sd_bus_message_new_method_return(message, &reply);
        if (result >= 0) result = sd_bus_message_open_container(reply, 'a', "(susso)");
        {
            std::lock_guard guard(fake->lock_);
            for (const auto& [id, uid] : fake->sessions_) {
                const std::string path = "/org/freedesktop/login1/session/_3" + id;
                if (result >= 0) {
                    result = sd_bus_message_append(reply, "(susso)", id.c_str(), uid, "someone", "seat0", path.c_str());
                }
            }
        }
        if (result >= 0) result = sd_bus_message_close_container(reply);
        if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return result;
    }

    void Post(std::function<void()> work) {
        std::lock_guard guard(lock_);
        work_.push_back(std::move(work));
    }
    void Serve() {
        while (!stop_) {
            std::vector<std::function<void()>> work;
            {
                std::lock_guard guard(lock_);
                work.swap(work_);
            }
            for (auto& job : work) job();
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            sd_bus_wait(bus_, 20'000);  // microseconds: the test's work is picked up soon
        }
    }

    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("ListSessions", "", "a(susso)", &FakeLogind::ListSessions, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
        SD_BUS_SIGNAL("SessionRemoved", "so", 0),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_ = false;
    std::mutex lock_;
    std::vector<std::function<void()>> work_;                // guarded by lock_
    std::vector<std::pair<std::string, uint32_t>> sessions_; // guarded by lock_
    std::vector<int> inhibitorEnds_;                         // guarded by lock_
};

// Writes a line to a file of the volume every 300 ms, opened, synced and closed each time,
// so that the volume is in use without anything holding it between two writes.
class SteadyWriter {
public:
    explicit SteadyWriter(std::string path) : path_(std::move(path)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    const std::string line = "line " + std::to_string(lines_) + "\n";
                    if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && fsync(fd) == 0) {
                        expected_ += line;
                        ++lines_;
                    }
                    close(fd);
                }
                std::this_thread::sleep_for(300ms);
            }
        });
    }
    ~SteadyWriter() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    const std::string& expected() const { return expected_; }  // after Stop
    int lines() const { return lines_; }

private:
    std::string path_;
    std::atomic<bool> stop_ = false;
    std::atomic<int> lines_ = 0;
    std::string expected_;
    std::thread thread_;
};

class TessalineCliWatchTest : public NimbrelHostFixture {
protected:
    void SetUp() override {
        NimbrelHostFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        rootOverride_ = std::make_unique<NamespaceRootOverride>(root());
        config_ = std::make_unique<ScopedEnvironment>("TESSALINE_CONFIG", WorkPath("Tessaline.ini"));
        // One minute of AutoUnmountMinutes lasts a second here.
        minute_ = std::make_unique<ScopedEnvironment>("TESSALINE_MINUTE_SECONDS", "1");
        scratch_ = std::make_unique<ScratchTmpfs>(900ull << 20);
        ASSERT_TRUE(scratch_->mounted());
    }
    void TearDown() override {
        if (watcher_.Running()) watcher_.Terminate(std::chrono::seconds(10));
        logind_.reset();
        bus_.reset();
        if (rootOverride_) Cli({"unmount", "--all"});
        scratch_.reset();
        minute_.reset();
        config_.reset();
        rootOverride_.reset();
        NimbrelHostFixture::TearDown();
    }

    ProgramResult Cli(std::vector<std::string> arguments, const std::string& input = "") {
        arguments.insert(arguments.begin(), TESSALINE_CLI_PATH);
        return RunProgram(arguments, input, std::chrono::seconds(120));
    }

    void WriteSettings(const std::string& text) { std::ofstream(WorkPath("Tessaline.ini")) << text; }

    // Makes an encrypted folder of that name with one file in it; loginUid, when given, is
    // the login user of the process that encrypts (and so mounts) it.
    std::string Encrypt(const std::string& name, std::optional<uint32_t> loginUid = std::nullopt) {
        const std::string folder = scratch_->path() + "/" + name;
        fs::create_directories(folder);
        std::ofstream(folder + "/first.txt") << "first of " << name;
        std::vector<std::string> command = {TESSALINE_CLI_PATH, "encrypt", folder, "--password-stdin"};
        if (loginUid) {
            command.insert(command.begin(), {"/bin/sh", "-c",
                                             "echo " + std::to_string(*loginUid) +
                                                 " > /proc/self/loginuid && exec \"$@\"",
                                             "sh"});
        }
        const ProgramResult result = RunProgram(command, std::string(kPassword) + "\n", std::chrono::seconds(120));
        EXPECT_EQ(result.exitStatus, 0) << name << ": " << result.err;
        return folder;
    }
    void MountAgain(const std::string& folder) {
        const ProgramResult result = Cli({"mount", folder + ".kvx", "--password-stdin"}, std::string(kPassword) + "\n");
        ASSERT_EQ(result.exitStatus, 0) << result.err;
    }

    std::string List() { return Cli({"list"}).out; }
    bool Listed(const std::string& folder) { return List().find("\n" + folder + "\t") != std::string::npos; }
    // The list's line of the volume on folder; empty when it is not listed.
    std::string ListLine(const std::string& folder) {
        const std::string listed = List();
        const size_t at = listed.find("\n" + folder + "\t");
        if (at == std::string::npos) return {};
        return listed.substr(at + 1, listed.find('\n', at + 1) - at - 1);
    }

    void StartWatcher() {
        ASSERT_TRUE(ChildProcess::Start({TESSALINE_CLI_PATH, "watch"}, WorkPath("watch.log"), &watcher_));
    }
    std::string WatchLog() const { return ReadAll(WorkPath("watch.log")); }

    std::unique_ptr<NamespaceRootOverride> rootOverride_;
    std::unique_ptr<ScopedEnvironment> config_;
    std::unique_ptr<ScopedEnvironment> minute_;
    std::unique_ptr<ScratchTmpfs> scratch_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<FakeLogind> logind_;
    ChildProcess watcher_;
};

TEST_F(TessalineCliWatchTest, IdleVolumesGoAndHeldOrBusyOnesStayUntilLetGo) {
    // Three minutes of a second each; no login manager is needed for this rule.
    WriteSettings("[Option]\nAutoUnmountMinutes=3\nUnmountBeforeSleep=0\nUnmountAtLogout=0\n");
    ScopedEnvironment noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + WorkPath("no-bus"));
    const std::string alone = Encrypt("alone");
    const std::string held = Encrypt("held");
    const std::string busy = Encrypt("busy");
    ASSERT_FALSE(HasFailure());

    PathHolder holder(PathUse::OpenFile, held + "/first.txt", "idle-holder");
    ASSERT_TRUE(holder.held());
    SteadyWriter writer(busy + "/log.txt");
    const std::string fresh = WriteUnsynced(alone + "/fresh.bin", 1);
    ASSERT_NO_FATAL_FAILURE(StartWatcher());

    ASSERT_TRUE(WaitUntil([&] { return !Listed(alone); }, 90s)) << WatchLog();
    EXPECT_FALSE(fs::exists(alone)) << "the folder goes as with tessaline-cli unmount";
    EXPECT_TRUE(fs::exists(alone + ".kvx"));
    EXPECT_NE(WatchLog().find("only volumes left alone are unmounted"), std::string::npos) << WatchLog();

    // The held one was tried, found held and noted; the busy one was never idle long enough.
    ASSERT_TRUE(WaitUntil([&] { return WatchLog().find("stays mounted") != std::string::npos; }, 30s)) << WatchLog();
    std::this_thread::sleep_for(5s);
    const std::string heldLine = ListLine(held);
    EXPECT_NE(heldLine.find("闲置后未卸载,正在使用:idle-holder (" + std::to_string(holder.pid()) + ")"),
              std::string::npos)
        << heldLine;
    EXPECT_NE(WatchLog().find("in use by idle-holder"), std::string::npos) << WatchLog();
    const std::string busyLine = ListLine(busy);
    ASSERT_FALSE(busyLine.empty()) << "a volume in steady use stays";
    EXPECT_NE(busyLine.find("\t0:00:0"), std::string::npos) << "idle for less than ten seconds: " << busyLine;
    EXPECT_GT(writer.lines(), 10);

    holder.Release();
    EXPECT_TRUE(WaitUntil([&] { return !Listed(held); }, 30s)) << "let go, it goes: " << WatchLog();
    writer.Stop();
    EXPECT_TRUE(WaitUntil([&] { return !Listed(busy); }, 60s)) << "left alone, it goes: " << WatchLog();

    // Nothing written before was lost.
    ASSERT_NO_FATAL_FAILURE(MountAgain(alone));
    EXPECT_EQ(ReadAll(alone + "/fresh.bin"), fresh);
    ASSERT_NO_FATAL_FAILURE(MountAgain(busy));
    EXPECT_EQ(ReadAll(busy + "/log.txt"), writer.expected());
}

TEST_F(TessalineCliWatchTest, BeforeSleepAndAtLogoutVolumesGoAndNothingWrittenIsLost) {
    const std::string dbusDaemon = FindProgram("dbus-daemon");
    if (dbusDaemon.empty()) GTEST_SKIP() << "no dbus-daemon";
    if (RunProgram({"/bin/sh", "-c", "echo 1000 > /proc/self/loginuid"}).exitStatus != 0) {
        GTEST_SKIP() << "this machine does not let a process take a login user (/proc/self/loginuid)";
    }
    const std::string ownLogin = ReadAll("/proc/self/loginuid");
    WriteSettings("[Option]\nAutoUnmountMinutes=0\n");  // sleep and logout by default

    // A private bus, as open as a session bus, in the test's folder.
    const std::string socket = WorkPath("bus");
    std::ofstream(WorkPath("bus.conf"))
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket
        << "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    bus_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(ChildProcess::Start({dbusDaemon, "--config-file=" + WorkPath("bus.conf"), "--nofork", "--nopidfile"},
                                    WorkPath("bus.log"), bus_.get()));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(socket); }, 10s)) << ReadAll(WorkPath("bus.log"));
    const std::string address = "unix:path=" + socket;
    logind_ = std::make_unique<FakeLogind>();
    std::string why;
    ASSERT_TRUE(logind_->Start(address, &why)) << why;
    ScopedEnvironment systemBus("DBUS_SYSTEM_BUS_ADDRESS", address);

    const std::string first = Encrypt("first user", 1000);
    const std::string second = Encrypt("second user", 1001);
    const std::string mine = Encrypt("mine");
    ASSERT_FALSE(HasFailure());
    std::vector<std::pair<std::string, uint32_t>> sessions = {{"1", 1000}, {"2", 1001}};
    if (ownLogin != "4294967295") sessions.push_back({"3", static_cast<uint32_t>(std::stoul(ownLogin))});
    logind_->SetSessions(sessions);
    ASSERT_NO_FATAL_FAILURE(StartWatcher());
    ASSERT_TRUE(WaitUntil([&] { return logind_->InhibitorHeld(); }, 20s)) << "a delay inhibitor: " << WatchLog();

    // User 1000 logs out, just after writing: their volume goes, nobody else's.
    const std::string firstBytes = WriteUnsynced(first + "/just-written.bin", 2);
    sessions.erase(sessions.begin());
    logind_->SetSessions(sessions);
    logind_->EmitSessionRemoved("1");
    ASSERT_TRUE(WaitUntil([&] { return !Listed(first); }, 30s)) << WatchLog();
    EXPECT_NE(WatchLog().find("user 1000 has no session left"), std::string::npos) << WatchLog();
    EXPECT_TRUE(Listed(second));
    EXPECT_TRUE(Listed(mine));

    // Before sleep every volume goes but one a program holds; then sleep may go on.
    const std::string secondBytes = WriteUnsynced(second + "/just-written.bin", 3);
    PathHolder holder(PathUse::OpenFile, mine + "/first.txt", "sleep-holder");
    ASSERT_TRUE(holder.held());
    logind_->EmitPrepareForSleep(true);
    ASSERT_TRUE(WaitUntil([&] { return !logind_->InhibitorHeld(); }, 30s)) << "released: " << WatchLog();
    EXPECT_FALSE(Listed(second)) << "gone before the inhibitor was let go";
    const std::string heldLine = ListLine(mine);
    EXPECT_NE(heldLine.find("睡眠前未卸载,正在使用:sleep-holder (" + std::to_string(holder.pid()) + ")"),
              std::string::npos)
        << heldLine;
    EXPECT_NE(WatchLog().find("stays mounted (before sleep): in use by sleep-holder"), std::string::npos)
        << WatchLog();

    // After sleep nothing comes back by itself, and the next sleep is waited for again.
    logind_->EmitPrepareForSleep(false);
    ASSERT_TRUE(WaitUntil([&] { return logind_->InhibitCalls() == 2 && logind_->InhibitorHeld(); }, 20s))
        << WatchLog();
    EXPECT_FALSE(Listed(first));
    EXPECT_FALSE(Listed(second));
    EXPECT_TRUE(Listed(mine));

    ASSERT_NO_FATAL_FAILURE(MountAgain(first));
    EXPECT_EQ(ReadAll(first + "/just-written.bin"), firstBytes);
    ASSERT_NO_FATAL_FAILURE(MountAgain(second));
    EXPECT_EQ(ReadAll(second + "/just-written.bin"), secondBytes);
}

}  // namespace
