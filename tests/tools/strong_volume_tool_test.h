// What the tests of tessaline-cli's key-slot commands share: strong containers made in a
// private folder, the tool run as a program with standard input (optionally killed
// before its Nth write or sync by a preloaded shim), and the slots read back.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "formats/header.h"
#include "formats/key_slots.h"
#include "formats/strong_header.h"

struct ToolOutcome {
    int exitStatus = -1;  // -1: killed by a signal
    int signal = 0;
    std::string err;      // standard error, when the run was not killed
};

class StrongVolumeToolTest : public testing::Test {
protected:
    static constexpr KdfParameters kSmall{64, 1, 1};

    void SetUp() override {
        directory_ = std::filesystem::temp_directory_path() / ("strong-tool-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory_);
        config_ = directory_ / "Tessaline.ini";
        std::ofstream(config_) << "[Option]\n";
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::filesystem::path MakeStrongContainer(const std::string& password, const std::string& name = "box.kvx") {
        MASTER_KEY master;
        const std::vector<uint8_t> header = BuildStrongContainerHeader(password, kSmall, 64ULL << 20, 1, u"/home/ann/Box",
                                                                       1, u"", DefaultHeaderKey(), &master);
        EXPECT_EQ(header.size(), kContainerHeaderSize);
        const std::filesystem::path path = directory_ / name;
        masters_[path] = master;
        WriteFile(path, header);
        return path;
    }

    static std::vector<uint8_t> ReadFile(const std::filesystem::path& path, size_t length) {
        std::vector<uint8_t> bytes(length);
        std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()),
                                                    static_cast<std::streamsize>(length));
        return bytes;
    }
    static void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }

    // Runs tessaline-cli with stdin, optionally killed before its Nth write or sync.
    ToolOutcome Run(const std::vector<std::string>& arguments, const std::string& input, int killAtCall = 0) {
        int inputFds[2];
        int errorFds[2];
        EXPECT_EQ(pipe(inputFds), 0);
        EXPECT_EQ(pipe(errorFds), 0);
        const pid_t child = fork();
        if (child == 0) {
            dup2(inputFds[0], STDIN_FILENO);
            dup2(errorFds[1], STDERR_FILENO);
            close(inputFds[0]);
            close(inputFds[1]);
            close(errorFds[0]);
            close(errorFds[1]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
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
        close(inputFds[0]);
        close(errorFds[1]);
        EXPECT_EQ(write(inputFds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(inputFds[1]);
        ToolOutcome outcome;
        char buffer[4096];
        for (ssize_t got; (got = read(errorFds[0], buffer, sizeof(buffer))) > 0;) outcome.err.append(buffer, got);
        close(errorFds[0]);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
        return outcome;
    }

    static std::array<KEY_SLOT, kKeySlotCount> Slots(const std::filesystem::path& path) {
        return LoadKeySlots(ReadFile(path, kDeviceHeaderSize).data());
    }

    // True when the password opens the volume, and with the master key it was made with.
    bool Opens(const std::filesystem::path& path, const std::string& password) {
        MASTER_KEY master;
        return UnlockKeySlots(password, Slots(path), &master) >= 0 &&
               std::memcmp(master.Bytes, masters_[path].Bytes, kMasterKeySize) == 0;
    }

    std::filesystem::path directory_;
    std::filesystem::path config_;
    std::map<std::filesystem::path, MASTER_KEY> masters_;
};
