// tessaline-cli passwd on strong containers, run as a program: the password changed in
// the key slots, refusals, and a kill before every write and sync of the command leaving
// the old or the new password opening the volume.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/header.h"
#include "formats/key_slots.h"
#include "formats/strong_header.h"

namespace fs = std::filesystem;

namespace {

const KdfParameters kSmall{64, 1, 1};

struct Outcome {
    int exitStatus = -1;  // -1: killed by a signal
    int signal = 0;
};

class PasswdTest : public testing::Test {
protected:
    void SetUp() override {
        directory_ = fs::temp_directory_path() / ("passwd-test-" + std::to_string(getpid()));
        fs::create_directories(directory_);
        config_ = directory_ / "Tessaline.ini";
        std::ofstream(config_) << "[Option]\n";
    }
    void TearDown() override { fs::remove_all(directory_); }

    fs::path MakeStrongContainer(const std::string& password) {
        MASTER_KEY master;
        const std::vector<uint8_t> header = BuildStrongContainerHeader(password, kSmall, 64ULL << 20, 1, u"/home/ann/Box",
                                                                       1, u"", DefaultHeaderKey(), &master);
        EXPECT_EQ(header.size(), kContainerHeaderSize);
        std::memcpy(master_.Bytes, master.Bytes, kMasterKeySize);
        const fs::path path = directory_ / "box.kvx";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(header.data()),
                                                     static_cast<std::streamsize>(header.size()));
        return path;
    }

    // Runs tessaline-cli with stdin, optionally killed before its Nth write or sync.
    Outcome Run(const std::vector<std::string>& arguments, const std::string& input, int killAtCall = 0) {
        int pipeFds[2];
        EXPECT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        if (child == 0) {
            dup2(pipeFds[0], STDIN_FILENO);
            close(pipeFds[0]);
            close(pipeFds[1]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            setenv("TESSALINE_CONFIG", config_.c_str(), 1);
            if (killAtCall > 0) {
                setenv("LD_PRELOAD", KILL_AT_CALL_SHIM, 1);
                // Under AddressSanitizer its run time must come first among the libraries
                // unless told that a preloaded one stands before it.
                const char* asan = getenv("ASAN_OPTIONS");
                const std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                                            "verify_asan_link_order=0";
                setenv("ASAN_OPTIONS", options.c_str(), 1);
                setenv("TESSALINE_KILL_AT_CALL", std::to_string(killAtCall).c_str(), 1);
            }
            std::vector<char*> argv{const_cast<char*>(TESSALINE_CLI_PATH)};
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(TESSALINE_CLI_PATH, argv.data());
            _exit(127);
        }
        close(pipeFds[0]);
        EXPECT_EQ(write(pipeFds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(pipeFds[1]);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        Outcome outcome;
        if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
        return outcome;
    }

    std::array<KEY_SLOT, kKeySlotCount> Slots(const fs::path& path) {
        std::vector<uint8_t> header(kDeviceHeaderSize);
        std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(header.data()),
                                                    static_cast<std::streamsize>(header.size()));
        return LoadKeySlots(header.data());
    }

    // True when the password opens the volume, and with its own master key.
    bool Opens(const fs::path& path, const std::string& password) {
        MASTER_KEY master;
        return UnlockKeySlots(password, Slots(path), &master) >= 0 &&
               std::memcmp(master.Bytes, master_.Bytes, kMasterKeySize) == 0;
    }

    fs::path directory_;
    fs::path config_;
    MASTER_KEY master_{};
};

TEST_F(PasswdTest, ChangesThePasswordAndLeavesOneSlot) {
    const fs::path container = MakeStrongContainer("old secret");
    const std::vector<uint8_t> before = [&] {
        std::vector<uint8_t> bytes(kContainerHeaderSize);
        std::ifstream(container, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), kContainerHeaderSize);
        return bytes;
    }();
    ASSERT_EQ(Run({"passwd", container.string(), "--password-stdin"}, "old secret\nnew secret\nnew secret\n").exitStatus, 0);
    EXPECT_TRUE(Opens(container, "new secret"));
    EXPECT_FALSE(Opens(container, "old secret"));
    int active = 0;
    for (const KEY_SLOT& slot : Slots(container)) active += KeySlotActive(slot) ? 1 : 0;
    EXPECT_EQ(active, 1);

    // Nothing outside the key slots changed: record, map and fill are as they were.
    std::vector<uint8_t> after(kContainerHeaderSize);
    std::ifstream(container, std::ios::binary).read(reinterpret_cast<char*>(after.data()), kContainerHeaderSize);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + kKeySlotAreaOffset, after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + kKeySlotAreaEnd, before.end(), after.begin() + kKeySlotAreaEnd));
}

TEST_F(PasswdTest, RefusalsChangeNothing) {
    const fs::path container = MakeStrongContainer("old secret");
    const auto slotsBefore = Slots(container);
    const struct {
        const char* name;
        std::string input;
    } cases[] = {
        {"wrong old password", "not it\nnew secret\nnew secret\n"},
        {"confirmation differs", "old secret\nnew secret\nnew secreT\n"},
        {"empty new password", "old secret\n   \n   \n"},
        {"new password of 256 bytes", "old secret\n" + std::string(256, 'x') + "\n" + std::string(256, 'x') + "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run({"passwd", container.string(), "--password-stdin"}, c.input).exitStatus, 1) << c.name;
        EXPECT_EQ(std::memcmp(Slots(container).data(), slotsBefore.data(), sizeof(slotsBefore)), 0) << c.name;
    }
    // 255 bytes are a good password.
    const std::string longest(255, 'y');
    EXPECT_EQ(Run({"passwd", container.string(), "--password-stdin"}, "old secret\n" + longest + "\n" + longest + "\n").exitStatus, 0);
    EXPECT_TRUE(Opens(container, longest));
}

TEST_F(PasswdTest, CompatibleVolumeIsRefusedAndKeptAsItIs) {
    PASSWORD_KEY key{};
    std::memcpy(key.Bytes, "secret", 6);
    const std::vector<uint8_t> header = BuildContainerHeader(key, 64ULL << 20, 1, u"/a", 1, u"");
    const fs::path path = directory_ / "old.kvx";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(header.data()),
                                                 static_cast<std::streamsize>(header.size()));
    EXPECT_EQ(Run({"passwd", path.string(), "--password-stdin"}, "secret\nnew secret\nnew secret\n").exitStatus, 1);
    std::vector<uint8_t> after(header.size());
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(after.data()), static_cast<std::streamsize>(after.size()));
    EXPECT_EQ(after, header);
}

// Killed before each of its writes and syncs in turn, then run to the end: at every
// stop the old or the new password opens the volume.
TEST_F(PasswdTest, KilledAtEveryStepLeavesTheOldOrTheNewPassword) {
    const std::string input = "old secret\nnew secret\nnew secret\n";
    for (int step = 1;; ++step) {
        SCOPED_TRACE("killed before call " + std::to_string(step));
        const fs::path container = MakeStrongContainer("old secret");
        const Outcome outcome = Run({"passwd", container.string(), "--password-stdin"}, input, step);
        const bool oldOpens = Opens(container, "old secret");
        const bool newOpens = Opens(container, "new secret");
        EXPECT_TRUE(oldOpens || newOpens);
        if (outcome.signal == 0) {
            EXPECT_EQ(outcome.exitStatus, 0);
            EXPECT_TRUE(newOpens && !oldOpens);
            EXPECT_GE(step, 5) << "a write, a sync, a clear, a sync";
            break;
        }
        ASSERT_EQ(outcome.signal, SIGKILL);
        ASSERT_LT(step, 20) << "the command never finished";
        // The old password still works, or the new one does: and passwd can go on from there.
        if (!newOpens) {
            ASSERT_EQ(Run({"passwd", container.string(), "--password-stdin"}, input).exitStatus, 0);
        } else {
            ASSERT_EQ(Run({"passwd", container.string(), "--password-stdin"}, "new secret\nnew secret\nnew secret\n").exitStatus, 0);
        }
        EXPECT_TRUE(Opens(container, "new secret"));
        EXPECT_FALSE(Opens(container, "old secret"));
    }
}

}  // namespace
