// The password that makes a new volume a strong one, shared by both create procedures:
// what it takes and refuses, and that a refused one makes no volume of either kind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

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
