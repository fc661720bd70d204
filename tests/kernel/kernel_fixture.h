// What the kernel-layer tests share: a private temporary directory removed even when a
// test fails, a running kernel session rooted in it, and status comparisons that print
// status names.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "platform/kernel/kernel_session.h"
#include "platform/kernel/ntstatus.h"

struct StatusValue {
    NTSTATUS value;
    bool operator==(const StatusValue&) const = default;
};
inline void PrintTo(const StatusValue& status, std::ostream* out) { *out << NtStatusName(status.value); }

#define EXPECT_STATUS(expected, actual) EXPECT_EQ(StatusValue{expected}, StatusValue{actual})
#define ASSERT_STATUS(expected, actual) ASSERT_EQ(StatusValue{expected}, StatusValue{actual})

class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Every test of this fixture runs with its own kernel session rooted at root().
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path root() const { return directory_.path() / "root"; }
    // A scratch directory beside the root for files the test makes.
    std::filesystem::path scratch() const { return directory_.path() / "files"; }

    TemporaryDirectory directory_;
    std::unique_ptr<kernel::KernelSession> session_;
};

// Writes text to a new file at path with the given mode.
void WriteFile(const std::filesystem::path& path, const std::string& text, unsigned mode = 0644);
// The name ZwCreateFile takes for a Linux path.
std::u16string NtPathOf(const std::filesystem::path& path);
bool RunningAsRoot();
