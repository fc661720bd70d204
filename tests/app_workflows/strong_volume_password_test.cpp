// The password that makes a new volume a strong one, shared by both create procedures:
// what it takes and refuses, and that a refused one makes no volume of either kind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/workflows/common/beside_user.h"
#include "app/workflows/common/strong_volume_password.h"
#include "app/workflows/device/lock_volume_create.h"
#include "app/workflows/folder/lock_folder_create.h"
#include "res/string_table.h"
#include "tests/app_workflows/recording_user.h"

namespace {

constexpr KdfParameters kSmallKdf{8 * 1024, 1, 1};

TEST(StrongVolumePassword, TakesOneTo255BytesAndRefusesTheRest) {
    struct Case {
        std::string password;
        bool taken;
        int refusal;
    };
    const Case cases[] = {
        {"x", true, 0},
        {std::string(255, 'y'), true, 0},
        {std::string(32, 'z'), true, 0},  // longer than the compatible kind allows
        {"", false, kStringPasswordEmpty},
        {std::string(256, 'w'), false, kStringPasswordTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.size());
        StrongVolumePassword password;
        EXPECT_FALSE(password.Requested());
        EXPECT_EQ(password.Set(c.password, kSmallKdf), c.taken);
        EXPECT_TRUE(password.Requested()) << "strong whatever Set answered";
        EXPECT_EQ(password.Refusal(), c.refusal);
        EXPECT_EQ(password.Ready(), c.taken);
        EXPECT_EQ(password.Bytes(), c.taken ? c.password : std::string());
        EXPECT_EQ(password.SlotParameters().MemoryKiB, kSmallKdf.MemoryKiB);
    }
}

TEST(StrongVolumePassword, ALaterRefusalForgetsTheEarlierPassword) {
    StrongVolumePassword password;
    ASSERT_TRUE(password.Set("first", kSmallKdf));
    EXPECT_FALSE(password.Set(std::string(300, 'l'), kSmallKdf));
    EXPECT_FALSE(password.Ready());
    EXPECT_TRUE(password.Bytes().empty());
}

// A key derivation runs beside the user: the user's Wait is called while the work is
// still going (here the work goes on until it has been), and the work's result comes back.
// Counts the waits and does nothing else.
class WaitCountingUser final : public IWorkflowUser {
public:
    void ShowProgress(const QString&, int) override {}
    void ShowMessage(int) override {}
    void ShowText(const QString&) override {}
    bool AskRetry(int) override { return false; }
    void Wait(int milliseconds) override {
        lastWait = milliseconds;
        ++waits;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<int> waits{0};
    int lastWait = 0;
};

TEST(RunBesideUser, TheUserWaitsWhileTheWorkRuns) {
    WaitCountingUser user;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const int result = RunBesideUser(user, [&] {
        // Goes on until the user has waited: on the caller's own thread it never would.
        while (user.waits == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return user.waits > 0 ? 42 : -1;
    });
    EXPECT_EQ(result, 42);
    EXPECT_GE(user.waits.load(), 1);
    EXPECT_EQ(user.lastWait, kBesideUserPollMs);
}

// Both procedures refuse a password the strong kind does not take before anything
// happens: no progress, the folder as it was, no container, nothing on the driver.
TEST(StrongVolumePassword, ProceduresGivenARefusedPasswordMakeNothing) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString folder = scratch.path() + "/Data";
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString container = folder + ".kvx";
    CDriverControl driver;  // never opened: nothing may reach it
    const PASSWORD_KEY key{};
    for (const std::string& refused : {std::string(), std::string(256, 'o')}) {
        SCOPED_TRACE(refused.size());
        const int expected = refused.empty() ? kStringPasswordEmpty : kStringPasswordTooLong;
        {
            RecordingUser user;
            CLockFolderCreate procedure(driver, user, false, QStringLiteral("/usr/bin/tessaline"));
            procedure.SetParameters(folder, container, key, 1, QString());
            EXPECT_FALSE(procedure.SetStrongPassword(refused, kSmallKdf));
            EXPECT_EQ(procedure.EncryptFolder(), IDCANCEL);
            EXPECT_EQ(user.messages, std::vector<int>{expected});
            EXPECT_TRUE(user.statuses.empty());
            EXPECT_TRUE(QDir(folder).exists());
            EXPECT_FALSE(QFile::exists(container));
            EXPECT_FALSE(QDir(folder + "_tmp").exists());
        }
        {
            RecordingUser user;
            CLockVolumeCreate procedure(driver, user, false);
            procedure.SetParameters(0, 'T', 64ull << 20, QStringLiteral("\\Device\\Harddisk9\\Partition1"), key, 1,
                                    QString());
            EXPECT_FALSE(procedure.SetStrongPassword(refused, kSmallKdf));
            EXPECT_EQ(procedure.EncryptDevice(), IDCANCEL);
            EXPECT_EQ(user.messages, std::vector<int>{expected});
            EXPECT_TRUE(user.statuses.empty());
            EXPECT_TRUE(user.texts.empty());
        }
    }
}

}  // namespace
