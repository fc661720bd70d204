// Start-up, run in this process as the program runs it: the administrator check, one
// instance per session, the helper program, the restart hand-over, the settings file
// beside the program and the driver check; with a driver host, the main window and the
// two messages another instance can send it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/instance_channel.h"
#include "app/instance_mutex.h"
#include "app/moravel_app.h"
#include "app/ui/main_dlg.h"
#include "platform/ui/message_boxes.h"
#include "res/string_table.h"
#include "tests/app_volume/scoped_environment.h"
#include "tests/app_volume/scratch_folders.h"
#include "tests/system/child_process.h"
#include "tests/system/nimbrel_host_fixture.h"

namespace {

namespace fs = std::filesystem;

// A program folder of its own: the program's path, a helper program ServiceKvx that
// writes down every start, and the settings file beside them; a namespace root with no
// driver behind it unless a test starts one.
class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "start-up goes past its administrator check only as root";
        }
        ASSERT_FALSE(scratch_.path().empty());
        programFolder_ = scratch_.path() + "/bin";
        fs::create_directories(programFolder_);
        helperLog_ = scratch_.path() + "/helper.log";
        std::ofstream(programFolder_ + "/ServiceKvx") << "#!/bin/sh\necho \"$@\" >> '" << helperLog_ << "'\n";
        chmod((programFolder_ + "/ServiceKvx").c_str(), 0755);
        root_ = std::make_unique<NamespaceRootOverride>(scratch_.path() + "/root");
        unsetenv("TESSALINE_CONFIG");  // the settings file lies beside the program
    }

    int Start(const QStringList& switches = {}) {
        CMoravelApp program(ProgramPath());
        return program.InitInstance(QStringList{ProgramPath()} + switches);
    }
    QString ProgramPath() const { return QString::fromStdString(programFolder_ + "/tessaline"); }
    std::string LockPath() const { return SessionFilePath(".lock").toStdString(); }

    // The helper's starts so far, one line each.
    std::vector<std::string> HelperStarts() const {
        std::ifstream log(helperLog_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        return lines;
    }
    // Waits until the helper has written count starts (it runs detached).
    bool WaitForHelperStarts(size_t count) const {
        return QTest::qWaitFor([&] { return HelperStarts().size() >= count; }, 30000);
    }

    ScratchFolder scratch_;
    std::string programFolder_;
    std::string helperLog_;
    std::unique_ptr<NamespaceRootOverride> root_;
    ui::ScriptedMessageBoxes boxes_;
};

// Runs the program's own checks as an ordinary user (effective uid only, given back).
class EffectiveUser {
public:
    explicit EffectiveUser(uid_t uid) { switched_ = seteuid(uid) == 0; }
    ~EffectiveUser() {
        if (switched_) {
            EXPECT_EQ(seteuid(0), 0);
        }
    }
    bool switched() const { return switched_; }

private:
    bool switched_ = false;
};

TEST_F(StartUp, AnOrdinaryUserGetsMessage145AndNothingElseHappens) {
    {
        EffectiveUser nobody(65534);
        ASSERT_TRUE(nobody.switched());
        EXPECT_NE(Start(), 0);
    }
    EXPECT_EQ(boxes_.ShownIds(), std::vector<int>{kStringNotAdministrator});
    EXPECT_EQ(boxes_.Shown().front().icon, ui::MessageIcon::Information);
    EXPECT_EQ(boxes_.Shown().front().caption, "Tessaline");
    EXPECT_FALSE(fs::exists(scratch_.path() + "/root")) << "no instance lock was made";
    EXPECT_TRUE(HelperStarts().empty());
}

TEST_F(StartUp, WithoutADriverMessage102ComesAfterTheHelperStarted) {
    EXPECT_NE(Start(), 0);
    EXPECT_EQ(boxes_.ShownIds(), std::vector<int>{kStringDriverNotStarted});
    EXPECT_EQ(boxes_.Shown().front().icon, ui::MessageIcon::Error);
    ASSERT_TRUE(WaitForHelperStarts(1));
    EXPECT_EQ(HelperStarts(), std::vector<std::string>{"/Embedding"});
    InstanceLock lock(LockPath());
    EXPECT_TRUE(lock.Acquire(0)) << "the instance lock was given back";
}

TEST_F(StartUp, ASecondInstanceWakesTheFirstAndEndsQuietly) {
    CInstanceMutex first;
    ASSERT_TRUE(first.Create());
    ASSERT_EQ(first.Wait(0), 0);
    CInstanceChannel firstChannel;
    ASSERT_TRUE(firstChannel.Listen());
    int activations = 0;
    QObject::connect(&firstChannel, &CInstanceChannel::ActivationMessage, [&] { ++activations; });

    EXPECT_EQ(Start(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return activations == 1; }, 30000));
    EXPECT_TRUE(boxes_.Shown().empty());
    EXPECT_TRUE(HelperStarts().empty());
}

// The number of this process's descriptors open on path.
int DescriptorsOn(const std::string& path) {
    int count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == path) ++count;
    }
    return count;
}

TEST_F(StartUp, ARestartedInstanceWaitsForTheOldOneToLetGo) {
    auto old = std::make_unique<InstanceLock>(LockPath());
    ASSERT_TRUE(old->Acquire(0));
    // The old instance lets go once the new one has begun waiting on the lock file.
    std::atomic<bool> released{false};
    std::thread oldInstance([&] {
        while (DescriptorsOn(LockPath()) < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        old->Release();
        released = true;
    });
    const int result = Start({"/restart", "/10", "/20"});
    oldInstance.join();
    EXPECT_TRUE(released);
    EXPECT_NE(result, 0);
    EXPECT_EQ(boxes_.ShownIds(), std::vector<int>{kStringDriverNotStarted}) << "it went on past the lock";
}

TEST_F(StartUp, TheHelperStartsOnlyOnANormalStartAndOnlyWhenTrusted) {
    Start({"/restart"});
    chmod((programFolder_ + "/ServiceKvx").c_str(), 0777);  // anyone could have changed it
    Start();
    chmod((programFolder_ + "/ServiceKvx").c_str(), 0755);
    Start();
    ASSERT_TRUE(WaitForHelperStarts(1));
    // The two starts before were earlier; had either started the helper, it would have
    // written first.
    EXPECT_EQ(HelperStarts(), std::vector<std::string>{"/Embedding"});
}

// The program itself, started without a window system: it says so and ends with 1
// (Qt alone would abort).
TEST_F(StartUp, WithoutADisplayTheProgramSaysSoAndEndsWithOne) {
    ScopedEnvironment platform("QT_QPA_PLATFORM", "");
    ScopedEnvironment wayland("WAYLAND_DISPLAY", "");
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("WAYLAND_DISPLAY");
    struct Case {
        const char* display;  // null: not set
        const char* said;
    };
    const Case cases[] = {
        {nullptr, "no display is set"},
        {":79", "the display :79 could not be opened"},  // nothing listens there
    };
    ASSERT_FALSE(fs::exists("/tmp/.X11-unix/X79"));
    for (const Case& c : cases) {
        ScopedEnvironment display("DISPLAY", c.display != nullptr ? c.display : "");
        if (c.display == nullptr) unsetenv("DISPLAY");
        const ProgramResult run = RunProgram({TESSALINE_PATH}, "", std::chrono::seconds(60));
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("tessaline-cli"), std::string::npos) << "what to use instead";
    }
    EXPECT_FALSE(fs::exists(LockPath())) << "nothing of an instance was made";
}

// An instance killed with -9 leaves its lock file and socket; the next start takes
// them away, its own session's and another's alike, and ends leaving none.
TEST_F(StartUp, AKilledInstancesLockAndSocketAreTakenAwayOnTheNextStart) {
    ScopedEnvironment platform("QT_QPA_PLATFORM", "offscreen");
    const std::string socketPath = SessionFilePath(".sock").toStdString();
    const std::string folder = fs::path(socketPath).parent_path().string();
    {
        // Without a driver it waits at message 102 with its socket open: killed there.
        ChildProcess killed;
        ASSERT_TRUE(ChildProcess::Start({TESSALINE_PATH}, scratch_.path() + "/killed.log", &killed));
        ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(socketPath) || !killed.Running(); }, 60000));
        ASSERT_TRUE(killed.Running());
        ASSERT_TRUE(killed.Kill(std::chrono::seconds(20)));
    }
    ASSERT_TRUE(fs::exists(LockPath()));
    ASSERT_TRUE(fs::is_socket(socketPath));
    // The same left by an instance of another session.
    const std::string otherLock = folder + "/Tessaline1.0-4242.lock";
    const std::string otherSocket = folder + "/Tessaline1.0-4242.sock";
    fs::copy_file(LockPath(), otherLock);
    fs::rename(socketPath, otherSocket);
    ASSERT_TRUE(fs::is_socket(otherSocket));
    {
        ChildProcess killed;  // and this session's own again
        ASSERT_TRUE(ChildProcess::Start({TESSALINE_PATH}, scratch_.path() + "/killed.log", &killed));
        ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(socketPath) || !killed.Running(); }, 60000));
        ASSERT_TRUE(killed.Kill(std::chrono::seconds(20)));
    }

    EXPECT_NE(Start(), 0);
    EXPECT_EQ(boxes_.ShownIds(), std::vector<int>{kStringDriverNotStarted});
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << "lock files and sockets all gone";
}

// With a driver host: the program's whole run.
class StartUpWithDriver : public NimbrelHostFixture {
protected:
    void SetUp() override {
        NimbrelHostFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        programFolder_ = WorkPath("bin");
        fs::create_directories(programFolder_);
        root_ = std::make_unique<NamespaceRootOverride>(root());
        unsetenv("TESSALINE_CONFIG");
    }
    void TearDown() override {
        root_.reset();
        NimbrelHostFixture::TearDown();
    }
    void WriteSettings(const std::string& text) { std::ofstream(programFolder_ + "/Tessaline.ini") << text; }
    QString ProgramPath() const { return QString::fromStdString(programFolder_ + "/tessaline"); }

    std::string programFolder_;
    std::unique_ptr<NamespaceRootOverride> root_;
    ui::ScriptedMessageBoxes boxes_;
};

ui::KitDialog* OpenDialog(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible()) return qobject_cast<ui::KitDialog*>(widget);
    }
    return nullptr;
}

// Waits on the event loop that is running (the main window's) for condition.
void Eventually(const std::function<bool()>& condition, const char* what) {
    EXPECT_TRUE(QTest::qWaitFor(condition, 30000)) << what;
}

TEST_F(StartUpWithDriver, TheWindowComesToTheFrontAndEndsOnTheServiceMessage) {
    WriteSettings("[Option]\nShowWelcome=0\n");
    bool checked = false;
    QTimer::singleShot(0, [&] {
        Eventually([] { return OpenDialog("dlg102") != nullptr; }, "the main window");
        ui::KitDialog* window = OpenDialog("dlg102");
        ASSERT_NE(window, nullptr);
        window->showMinimized();
        EXPECT_TRUE(CInstanceChannel::Post(kActivationMessage));
        Eventually([&] { return !window->isMinimized(); }, "the window restored");
        EXPECT_TRUE(CInstanceChannel::Post(kServiceCloseMessage));
        checked = true;
    });
    CMoravelApp program(ProgramPath());
    EXPECT_EQ(program.InitInstance({ProgramPath()}), 0);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(StartUpWithDriver, TheWelcomeOpensOnANormalStartWhenTheSettingsSaySo) {
    struct Case {
        const char* settings;
        QStringList switches;
        bool welcome;
    };
    const Case cases[] = {
        {"", {}, true},                                       // no file: the default is 1
        {"[Option]\nShowWelcome=1\n", {}, true},
        {"[Option]\nShowWelcome=abc\n", {}, false},           // not a number: 0
        {"[Option]\nShowWelcome=1\n", {"/restart"}, false},   // never after a restart
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        fs::remove(programFolder_ + "/Tessaline.ini");
        if (*c.settings != '\0') WriteSettings(c.settings);
        // Looks in on whatever loop runs: the welcome opens from the window's first
        // timer tick, which kills the timer first; once the timer is gone and no welcome
        // is open, none will be.
        bool sawWelcome = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            ui::KitDialog* window = OpenDialog("dlg102");
            if (window == nullptr) return;
            if (ui::KitDialog* welcome = OpenDialog("dlg129")) {
                sawWelcome = true;
                welcome->DispatchCommand(IDCANCEL);
            } else if (!window->IsTimerSet(1)) {
                poll.stop();
                window->DispatchCommand(32771);  // exit
            }
        });
        poll.start(10);
        CMoravelApp program(ProgramPath());
        EXPECT_EQ(program.InitInstance(QStringList{ProgramPath()} + c.switches), 0);
        EXPECT_EQ(sawWelcome, c.welcome);
    }
}

}  // namespace
