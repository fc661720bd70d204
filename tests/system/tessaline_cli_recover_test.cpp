// tessaline-cli encrypt cut short, and recover: the tool killed outright at several
// points of an encryption, then `recover` finishing it or putting the folder back; and
// Ctrl-C or SIGTERM held until the step in progress ends. Each time the folder's tree
// (bytes, owner, mode) must be what it was before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app_volume/scoped_environment.h"
#include "tests/app_volume/scratch_folders.h"
#include "tests/app_workflows/folder_tree.h"
#include "tests/system/child_process.h"
#include "tests/system/nimbrel_host_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kPassword[] = "recover secret 9";
constexpr uid_t kOwner = 4321;  // an ordinary user's files
constexpr gid_t kGroup = 4322;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// tessaline-cli running in the background, its password on standard input and its
// output in a log that the test reads while it runs.
class RunningCli {
public:
    RunningCli(const std::vector<std::string>& arguments, const std::string& passwordFile, std::string logPath)
        : log_(std::move(logPath)) {
        std::vector<std::string> argv = {TESSALINE_CLI_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (std::string& argument : argv) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, passwordFile.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, pointers.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningCli() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }

    bool started() const { return pid_ > 0; }
    std::string Log() const { return ReadAll(log_); }

    // Waits until the log matches pattern (a line of progress) and then, when given,
    // until also holds; false when the tool ended first.
    bool WaitForLog(const std::regex& pattern, const std::function<bool()>& also = {}) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::regex_search(Log(), pattern) && (!also || also())) return true;
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Sends signal; returns the exit status (-1 when the signal ended the process).
    int SignalAndWait(int signal) {
        if (pid_ > 0) kill(pid_, signal);
        return Wait();
    }

    int Wait() {
        if (pid_ > 0 && waitpid(pid_, &status_, 0) == pid_) pid_ = -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

private:
    std::string log_;
    pid_t pid_ = -1;
    int status_ = 0;
};

class TessalineCliRecoverTest : public NimbrelHostFixture {
protected:
    void SetUp() override {
        NimbrelHostFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        rootOverride_ = std::make_unique<NamespaceRootOverride>(root());
        scratch_ = std::make_unique<ScratchTmpfs>(512ull << 20);
        ASSERT_TRUE(scratch_->mounted());
        folder_ = scratch_->path() + "/私人";
        container_ = folder_ + ".kvx";
        passwordFile_ = scratch_->path() + "/password";
        std::ofstream(passwordFile_) << kPassword << "\n";
        MakeUserTree();
    }
    void TearDown() override {
        if (rootOverride_) Cli({"unmount", "--all"});
        scratch_.reset();
        rootOverride_.reset();
        NimbrelHostFixture::TearDown();
    }

    // An ordinary user's folder: 0700, files of 0600 and 0644, a link, a folder of many
    // small files and one large file, so that a move takes long enough to be cut.
    void MakeUserTree() {
        fs::create_directories(folder_ + "/notes");
        std::ofstream(folder_ + "/notes/plan.txt") << "RECOVER-PLAINTEXT";
        WritePatternFile(folder_ + "/large.bin", 96u << 20, 7);
        for (int i = 0; i < 300; ++i) WritePatternFile(folder_ + "/notes/n" + std::to_string(i), 3000 + i, i);
        fs::create_symlink("notes/plan.txt", folder_ + "/plan");
        for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
            ASSERT_EQ(lchown(entry.path().c_str(), kOwner, kGroup), 0);
            if (!entry.is_symlink() && entry.is_regular_file()) {
                chmod(entry.path().c_str(), entry.path().filename() == "plan.txt" ? 0644 : 0600);
            }
        }
        ASSERT_EQ(chown(folder_.c_str(), kOwner, kGroup), 0);
        chmod(folder_.c_str(), 0700);
        treeBefore_ = SnapshotTree(folder_);
        ownersBefore_ = SnapshotOwnership(folder_);
    }

    // Drive letters defined in the namespace root.
    int LettersLeft() const {
        int letters = 0;
        for (const auto& entry : fs::directory_iterator(root() + "/dosdevices")) {
            const std::string name = entry.path().filename().string();
            if (name.size() == 2 && name[1] == ':') ++letters;
        }
        return letters;
    }

    ProgramResult Cli(std::vector<std::string> arguments, const std::string& input = "") {
        arguments.insert(arguments.begin(), TESSALINE_CLI_PATH);
        return RunProgram(arguments, input, std::chrono::seconds(300));
    }

    RunningCli StartEncrypt() {
        return RunningCli({"encrypt", folder_, "--password-stdin"}, passwordFile_, WorkPath("encrypt.log"));
    }

    // The folder is the user's folder again, unencrypted, with nothing left beside it.
    void ExpectRestored() {
        EXPECT_FALSE(fs::exists(container_)) << "the container of a run that moved nothing goes";
        EXPECT_FALSE(fs::exists(folder_ + "_tmp"));
        EXPECT_EQ(Cli({"list"}).out, "访问路径\t源路径\t可用空间\t总空间\t是否只读\t挂载点\t闲置时间\t自动卸载时间\t未卸载原因\n");
        ExpectSameTree();
    }

    // The folder is encrypted: served from the container, mounted on its own path only.
    void ExpectEncrypted() {
        EXPECT_FALSE(fs::exists(folder_ + "_tmp"));
        const ProgramResult listed = Cli({"list"});
        EXPECT_NE(listed.out.find("\n" + folder_ + "\t" + container_ + "\t"), std::string::npos) << listed.out;
        EXPECT_EQ(LettersLeft(), 0);
        ExpectSameTree();
        for (const auto& [path, kind] : SnapshotTree(folder_)) {
            EXPECT_EQ(path.find(".tessaline-move-"), std::string::npos) << path;
        }
        // And it comes back after unmount and mount, with the password.
        ASSERT_EQ(Cli({"unmount", folder_}).exitStatus, 0);
        const ProgramResult mounted = Cli({"mount", container_, "--password-stdin"}, std::string(kPassword) + "\n");
        ASSERT_EQ(mounted.exitStatus, 0) << mounted.err;
        EXPECT_EQ(ReadAll(folder_ + "/notes/plan.txt"), "RECOVER-PLAINTEXT");
    }

    void ExpectSameTree() {
        EXPECT_EQ(SnapshotTree(folder_), treeBefore_);
        EXPECT_EQ(SnapshotOwnership(folder_), ownersBefore_);
    }

    std::unique_ptr<NamespaceRootOverride> rootOverride_;
    std::unique_ptr<ScratchTmpfs> scratch_;
    std::string folder_;
    std::string container_;
    std::string passwordFile_;
    FolderTree treeBefore_;
    FolderTree ownersBefore_;
};

// The tool killed outright at a point of the encryption (the first progress line that
// matches), then recover. Before the files move it puts the folder back; once they
// move it finishes.
TEST_F(TessalineCliRecoverTest, KilledAtEachPointIsRecovered) {
    struct KillPoint {
        const char* name;
        const char* progress;  // the log line after which the tool is killed
        bool afterTheMove;     // and only once the temporary folder is gone
        bool finishes;
    };
    const KillPoint points[] = {
        {"after the rename", R"(  1% 获取文件夹所在分区大小)", false, false},
        {"while the container is made", R"( 16% 创建动态加密文件)", false, false},
        {"after formatting, before the move", R"( 64% 格式化动态加密文件)", false, false},
        {"in the middle of the move", R"((8[0-9]|9[0-7])% 复制文件)", false, true},
        {"after the move, before the final mount", R"(复制文件)", true, true},
    };
    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.name);
        {
            RunningCli encrypt = StartEncrypt();
            ASSERT_TRUE(encrypt.started());
            const std::string temporary = folder_ + "_tmp";
            ASSERT_TRUE(encrypt.WaitForLog(std::regex(point.progress),
                                           [&] { return !point.afterTheMove || !fs::exists(temporary); }))
                << encrypt.Log();
            EXPECT_EQ(encrypt.SignalAndWait(SIGKILL), -1) << "ended before it was killed: " << encrypt.Log();
        }
        // Stranded as the user finds it: the folder gone, its files beside it (after the move
        // the kill may also come once the folder is linked again).
        if (!point.afterTheMove) {
            EXPECT_FALSE(fs::exists(folder_ + "/notes/plan.txt"));
            EXPECT_TRUE(fs::exists(folder_ + "_tmp"));
        }

        const ProgramResult recovered = Cli({"recover", folder_});
        EXPECT_EQ(recovered.exitStatus, 0) << recovered.err;
        SCOPED_TRACE("recover said: " + recovered.err);
        if (point.finishes) {
            // Killed as it ended, there may be nothing left to finish.
            EXPECT_TRUE(recovered.err.find("已完成加密") != std::string::npos ||
                        recovered.err.find("没有需要恢复的内容") != std::string::npos)
                << recovered.err;
            ASSERT_NO_FATAL_FAILURE(ExpectEncrypted());
            // A plain folder again for the next point.
            ASSERT_EQ(Cli({"unmount", folder_}).exitStatus, 0);
            fs::remove(container_);
            MakeUserTree();
        } else {
            EXPECT_NE(recovered.err.find("已恢复原状"), std::string::npos) << recovered.err;
            ExpectRestored();
        }
    }
}

TEST_F(TessalineCliRecoverTest, NothingToRecoverChangesNothing) {
    const ProgramResult plain = Cli({"recover", folder_});
    EXPECT_EQ(plain.exitStatus, 0) << plain.err;
    EXPECT_NE(plain.err.find("没有需要恢复的内容"), std::string::npos) << plain.err;
    ExpectSameTree();

    ASSERT_EQ(Cli({"encrypt", folder_, "--password-stdin"}, std::string(kPassword) + "\n").exitStatus, 0);
    // The list without its last three columns, which tell how long each volume has been idle.
    const auto volumes = [&] {
        std::istringstream lines(Cli({"list"}).out);
        std::string kept, line;
        while (std::getline(lines, line)) {
            for (int column = 0; column < 3 && line.rfind('\t') != std::string::npos; ++column) {
                line.erase(line.rfind('\t'));
            }
            kept += line + "\n";
        }
        return kept;
    };
    const std::string listed = volumes();
    const ProgramResult encrypted = Cli({"recover", folder_});
    EXPECT_EQ(encrypted.exitStatus, 0) << encrypted.err;
    EXPECT_NE(encrypted.err.find("没有需要恢复的内容"), std::string::npos) << encrypted.err;
    EXPECT_EQ(volumes(), listed);
    EXPECT_EQ(LettersLeft(), 0);
    ExpectSameTree();
}

// A user's own "<folder>_tmp" beside a folder that was never touched is not ours.
TEST_F(TessalineCliRecoverTest, AUsersOwnTemporaryNameIsLeftAlone) {
    fs::create_directory(folder_ + "_tmp");
    std::ofstream(folder_ + "_tmp/mine") << "mine";
    const ProgramResult result = Cli({"recover", folder_});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("没有需要恢复的内容"), std::string::npos) << result.err;
    EXPECT_EQ(ReadAll(folder_ + "_tmp/mine"), "mine");
    ExpectSameTree();
}

// The driver host stopped as well (a power cut): the container is not loaded, and
// nobody can look into it without the password. recover says so; given the password, it
// loads the container beside the folder, finishes there and brings it to the folder.
TEST_F(TessalineCliRecoverTest, AfterAPowerCutTheContainerIsLoadedWithItsPassword) {
    {
        RunningCli encrypt = StartEncrypt();
        ASSERT_TRUE(encrypt.started());
        ASSERT_TRUE(encrypt.WaitForLog(std::regex(R"((8[0-9]|9[0-7])% 复制文件)"))) << encrypt.Log();
        encrypt.SignalAndWait(SIGKILL);
    }
    EXPECT_EQ(StopHost(), 0) << HostLog();
    ASSERT_NO_FATAL_FAILURE(StartHost());

    const ProgramResult first = Cli({"recover", folder_});
    EXPECT_EQ(first.exitStatus, 1);
    EXPECT_NE(first.err.find("未加载"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("--access-path EMPTY-FOLDER"), std::string::npos) << first.err;
    EXPECT_TRUE(fs::exists(folder_ + "_tmp"));

    // With the password, recover loads it beside the folder itself and finishes.
    const ProgramResult second = Cli({"recover", folder_, "--password-stdin"}, std::string(kPassword) + "\n");
    EXPECT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_NE(second.err.find("已完成加密"), std::string::npos) << second.err;
    for (const auto& entry : fs::directory_iterator(scratch_->path())) {
        EXPECT_EQ(entry.path().filename().string().find(".recover-"), std::string::npos) << entry.path();
    }
    ExpectSameTree();
    EXPECT_FALSE(fs::exists(folder_ + "_tmp"));
    EXPECT_EQ(LettersLeft(), 0);
    EXPECT_EQ(Cli({"unmount", folder_}).exitStatus, 0);
    EXPECT_FALSE(fs::exists(folder_));
}

// The driver host killed while the files move: the tool says the move failed, leaves no
// folder standing on the folder's path, and exits with a failure; once the host runs
// again, recover loads the container with its password and ends with every file whole.
TEST_F(TessalineCliRecoverTest, TheHostKilledDuringTheMoveFailsAndRecoverFinishes) {
    {
        RunningCli encrypt = StartEncrypt();
        ASSERT_TRUE(encrypt.started());
        ASSERT_TRUE(encrypt.WaitForLog(std::regex(R"((7[0-9]|8[0-9])% 复制文件)"))) << encrypt.Log();
        ASSERT_NO_FATAL_FAILURE(KillHost());
        EXPECT_EQ(encrypt.Wait(), 1) << encrypt.Log();
        EXPECT_NE(encrypt.Log().find("移动文件夹内的数据失败"), std::string::npos) << encrypt.Log();
        EXPECT_EQ(encrypt.Log().find("100% 动态加密文件夹成功"), std::string::npos) << encrypt.Log();
    }
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_TRUE(fs::exists(folder_ + "_tmp"));
    ASSERT_NO_FATAL_FAILURE(StartHost());

    // What the dead volume had not made durable is not in the container: recover finishes
    // when files had arrived there, and puts the folder back when none had.
    const ProgramResult recovered = Cli({"recover", folder_, "--password-stdin"}, std::string(kPassword) + "\n");
    EXPECT_EQ(recovered.exitStatus, 0) << recovered.err;
    const bool finished = recovered.err.find("已完成加密") != std::string::npos;
    EXPECT_TRUE(finished || recovered.err.find("已恢复原状") != std::string::npos) << recovered.err;
    ExpectSameTree();
    EXPECT_FALSE(fs::exists(folder_ + "_tmp"));
    if (finished) {
        EXPECT_EQ(Cli({"unmount", folder_}).exitStatus, 0);
    }
}

// The folder given by a symbolic link in another folder: the container goes beside the
// real folder, where its record names it. Killed during the move, recover given the same
// link finds it and finishes, with every file in the volume.
TEST_F(TessalineCliRecoverTest, AFolderGivenByALinkIsRecoveredThroughTheLink) {
    const std::string links = scratch_->path() + "/links";
    const std::string link = links + "/私人-link";
    fs::create_directories(links);
    fs::create_directory_symlink(folder_, link);
    {
        RunningCli encrypt({"encrypt", link, "--password-stdin"}, passwordFile_, WorkPath("encrypt.log"));
        ASSERT_TRUE(encrypt.started());
        ASSERT_TRUE(encrypt.WaitForLog(std::regex(R"((8[0-9]|9[0-7])% 复制文件)"))) << encrypt.Log();
        encrypt.SignalAndWait(SIGKILL);
    }
    EXPECT_TRUE(fs::exists(container_));
    EXPECT_FALSE(fs::exists(link + ".kvx"));

    const ProgramResult recovered = Cli({"recover", link});
    EXPECT_EQ(recovered.exitStatus, 0) << recovered.err;
    EXPECT_NE(recovered.err.find("已完成加密"), std::string::npos) << recovered.err;
    ExpectSameTree();
    EXPECT_FALSE(fs::exists(folder_ + "_tmp"));
    EXPECT_EQ(Cli({"unmount", folder_}).exitStatus, 0);
}

// Killed while 5,000 small files of one size move: up to a batch of temporary copies is
// left, each matched with its source by size and digest rather than against every file of
// its size. Recover finishes with every file whole; the time it took is printed.
TEST_F(TessalineCliRecoverTest, ManySmallFilesOfOneSizeAreRecoveredWhole) {
    fs::create_directories(folder_ + "/many");
    for (int i = 0; i < 5000; ++i) {
        std::string text = "small file " + std::to_string(i);
        text.resize(512, '.');
        std::ofstream(folder_ + "/many/m" + std::to_string(i)) << text;
    }
    fs::remove(folder_ + "/large.bin");  // the small files are what is cut
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
        ASSERT_EQ(lchown(entry.path().c_str(), kOwner, kGroup), 0);
    }
    treeBefore_ = SnapshotTree(folder_);
    ownersBefore_ = SnapshotOwnership(folder_);
    {
        RunningCli encrypt = StartEncrypt();
        ASSERT_TRUE(encrypt.started());
        ASSERT_TRUE(encrypt.WaitForLog(std::regex(R"(复制文件\.\.\. \S*m[0-9]{3,4})"))) << encrypt.Log();
        encrypt.SignalAndWait(SIGKILL);
    }
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult recovered = Cli({"recover", folder_});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(recovered.exitStatus, 0) << recovered.err;
    EXPECT_NE(recovered.err.find("已完成加密"), std::string::npos) << recovered.err;
    std::printf("recover of 5,000 small files after a kill: %lld ms\n", static_cast<long long>(took.count()));
    ExpectEncrypted();
}

// Killed before the move, then the volume unmounted by hand: the container holds a file
// system and nothing else. Given the password, recover looks inside and puts the folder back.
TEST_F(TessalineCliRecoverTest, AnEmptyVolumeUnmountedByHandIsLookedIntoAndUndone) {
    {
        RunningCli encrypt = StartEncrypt();
        ASSERT_TRUE(encrypt.started());
        ASSERT_TRUE(encrypt.WaitForLog(std::regex(R"( 64% 格式化动态加密文件)"))) << encrypt.Log();
        encrypt.SignalAndWait(SIGKILL);
    }
    ASSERT_EQ(Cli({"unmount", folder_}).exitStatus, 0);
    const ProgramResult recovered = Cli({"recover", folder_, "--password-stdin"}, std::string(kPassword) + "\n");
    EXPECT_EQ(recovered.exitStatus, 0) << recovered.err;
    EXPECT_NE(recovered.err.find("已恢复原状"), std::string::npos) << recovered.err;
    ExpectRestored();
}

// States built by hand that a kill leaves only by chance: cut while the header was
// written (a short container made after the rename goes), a file of that name from
// before the rename (stays), and a run that still holds its lock (nothing is touched).
TEST_F(TessalineCliRecoverTest, HalfWrittenHeadersAndRunningProceduresAreToldApart) {
    const std::string temporary = folder_ + "_tmp";
    const auto writeShortContainer = [&](const std::string& path) {
        std::ofstream(path) << std::string(4096, 'r');
        chmod(path.c_str(), 0600);
    };

    // Made before the rename: someone's file, not the cut run's.
    writeShortContainer(container_);
    std::this_thread::sleep_for(20ms);
    fs::rename(folder_, temporary);
    ProgramResult result = Cli({"recover", folder_});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("已恢复原状"), std::string::npos) << result.err;
    EXPECT_EQ(ReadAll(container_), std::string(4096, 'r'));
    ExpectSameTree();
    fs::remove(container_);

    // Made after the rename, as the procedure makes it.
    fs::rename(folder_, temporary);
    std::this_thread::sleep_for(20ms);
    writeShortContainer(container_);
    result = Cli({"recover", folder_});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("已恢复原状"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(container_));
    ExpectSameTree();

    // A run still going holds a lock on its temporary folder.
    fs::rename(folder_, temporary);
    const int held = open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    result = Cli({"recover", folder_});
    close(held);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("加密仍在进行中"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_EQ(Cli({"recover", folder_}).exitStatus, 0);
    ExpectSameTree();
}

// Ctrl-C or SIGTERM waits for the step in progress: early, the folder ends as before;
// during the move, the encryption ends.
TEST_F(TessalineCliRecoverTest, StopSignalsAreHeldUntilTheStepEnds) {
    struct Stop {
        const char* name;
        int signal;
        const char* progress;
        int exitStatus;
    };
    const Stop stops[] = {
        {"SIGINT while sizing", SIGINT, R"(  1% 获取文件夹所在分区大小)", 128 + SIGINT},
        {"SIGTERM after formatting", SIGTERM, R"( 64% 格式化动态加密文件)", 128 + SIGTERM},
        {"SIGINT during the move", SIGINT, R"((69|7[0-9])% 复制文件)", 0},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        RunningCli encrypt = StartEncrypt();
        ASSERT_TRUE(encrypt.started());
        ASSERT_TRUE(encrypt.WaitForLog(std::regex(stop.progress))) << encrypt.Log();
        EXPECT_EQ(encrypt.SignalAndWait(stop.signal), stop.exitStatus) << encrypt.Log();
        if (stop.exitStatus == 0) {
            EXPECT_NE(encrypt.Log().find("动态加密文件夹成功"), std::string::npos) << encrypt.Log();
            ASSERT_NO_FATAL_FAILURE(ExpectEncrypted());
        } else {
            EXPECT_NE(encrypt.Log().find("操作已中断,文件夹已恢复原状"), std::string::npos) << encrypt.Log();
            ExpectRestored();
        }
    }
}

// At the password prompt the terminal's echo is off; a signal gives it back before the
// tool ends, and nothing has changed.
TEST_F(TessalineCliRecoverTest, EchoComesBackWhenStoppedAtThePasswordPrompt) {
    int master = -1;
    int terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();
        ioctl(terminal, TIOCSCTTY, 0);
        dup2(terminal, 0);
        dup2(terminal, 1);
        dup2(terminal, 2);
        execl(TESSALINE_CLI_PATH, TESSALINE_CLI_PATH, "encrypt", folder_.c_str(), nullptr);
        _exit(127);
    }
    std::string screen;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (screen.find("设定密码: ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        char buffer[256];
        const ssize_t got = read(master, buffer, sizeof(buffer));
        if (got <= 0) break;
        screen.append(buffer, static_cast<size_t>(got));
    }
    ASSERT_NE(screen.find("设定密码: "), std::string::npos) << screen;
    struct termios prompt{};
    // Echo goes off just after the prompt is written.
    WaitUntil([&] { return tcgetattr(terminal, &prompt) == 0 && (prompt.c_lflag & ECHO) == 0; }, 5000ms);
    EXPECT_EQ(prompt.c_lflag & ECHO, 0u);

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    struct termios after{};
    ASSERT_EQ(tcgetattr(terminal, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    close(master);
    close(terminal);
    ExpectSameTree();
    EXPECT_FALSE(fs::exists(container_));
}

}  // namespace
