// The program's settings: defaults, values from the file, malformed values, saving, and
// where the file lies.
#include "app/settings/app_settings.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <unistd.h>

#include <QDir>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/app_volume/scoped_environment.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a missing file gives an empty string, since the stream fails
// at once.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compares the keys byte by byte over the whole `Bytes` array.
bool SameKey(const HeaderKey& a, const HeaderKey& b) { return std::memcmp(a.Bytes, b.Bytes, sizeof a.Bytes) == 0; }

class AppSettingsTest : public testing::Test {
protected:
    // Members are initialised in declaration order, so `scratch_` must stay declared before
    // `folder_` and `path_`, which read its path.
    void SetUp() override { ASSERT_TRUE(scratch_.isValid()); }

    // Loads settings from a file holding bytes.
    CAppSettings LoadFrom(const std::string& bytes) {
        // The temporary stream is flushed and closed at the end of this statement, before `Load`
        // reads the file; truncation lets each case reuse the same path.
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
        CAppSettings settings;
        settings.Load(QString::fromStdString(path_));
        return settings;
    }

    QTemporaryDir scratch_;
    const std::string folder_ = scratch_.path().toStdString();
    const std::string path_ = folder_ + "/Tessaline.ini";
};

TEST_F(AppSettingsTest, MissingFileGivesTheDefaults) {
    CAppSettings settings;
    settings.Load(QString::fromStdString(path_));
    EXPECT_EQ(settings.Path(), QString::fromStdString(path_));
    EXPECT_EQ(settings.GetShowWelcome(), 1);
    EXPECT_EQ(settings.GetOpenPath(), 1);
    EXPECT_TRUE(SameKey(settings.GetHeaderKey(), DefaultHeaderKey()));
    EXPECT_TRUE(settings.HeaderKeyIsValid());
    EXPECT_EQ(settings.GetSupportAddress(), QString::fromLatin1(kDefaultSupportAddress));
    EXPECT_TRUE(settings.GetPasswordCodePage().isEmpty());
    // `Load` only reads, so a missing file stays missing until a save.
    EXPECT_FALSE(fs::exists(path_));  // reading creates nothing
}

TEST_F(AppSettingsTest, ReadsEveryKeyOfTheFile) {
    // The file's section and key are spelled in other letter cases than the getters use, so lookup
    // must ignore case; "yes" reads as 0 under the `ProfileInt` rules.
    const CAppSettings settings = LoadFrom(
        "[option]\n"
        "showwelcome=0\n"
        "OpenPath=yes\n"  // not a number: 0
        "HeaderKey=6f746865722d6b6579\n"
        "SupportAddress=https://help.example.org/tessaline?lang=zh\n"
        "PasswordCodePage=GBK\n");
    EXPECT_EQ(settings.GetShowWelcome(), 0);
    EXPECT_EQ(settings.GetOpenPath(), 0);
    // The hexadecimal value must give the same key as `HeaderKeyFromSetting` applied to the byte
    // text paired with it.
    EXPECT_TRUE(SameKey(settings.GetHeaderKey(), *HeaderKeyFromSetting("other-key")));
    EXPECT_EQ(settings.GetSupportAddress(), QStringLiteral("https://help.example.org/tessaline?lang=zh"));
    EXPECT_EQ(settings.GetPasswordCodePage(), QStringLiteral("GBK"));
}

TEST_F(AppSettingsTest, HeaderKeyIsHexadecimalBytesAndAMalformedOneIsReported) {
    std::array<uint8_t, 32> full{};
    // `full` holds 32 bytes counting up from 0xE0, and `fullHex` is its hexadecimal form; 32 bytes
    // is accepted, while 33 (the last case) is not.
    for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(0xE0 + i);
    const std::string fullHex = "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
    const struct {
        std::string value;
        std::optional<std::string> keyBytes;  // nothing: the default and reported invalid
    } cases[] = {
        {"4b70332377566e3821715a722e37", std::string("Kp3#wVn8!qZr.7")},  // the built-in key, as documented
        {"4B70332377566E3821715A722E37", std::string("Kp3#wVn8!qZr.7")},
        {"00ff", std::string("\0\xff", 2)},
        {fullHex, std::string(full.begin(), full.end())},
        {"", std::string("Kp3#wVn8!qZr.7")},  // empty: as if missing
        {"abc", std::nullopt},                // odd number of digits
        {"zz", std::nullopt},
        {"4b 70", std::nullopt},
        {"Kp3#wVn8!qZr.7", std::nullopt},      // the text itself, not its hexadecimal form
        {fullHex + "00", std::nullopt},  // 33 bytes
    };
    for (const auto& c : cases) {
        const CAppSettings settings = LoadFrom("[Option]\nHeaderKey=" + c.value + "\n");
        EXPECT_EQ(settings.HeaderKeyIsValid(), c.keyBytes.has_value()) << c.value;
        // An invalid value leaves the default key in use, so a malformed setting never becomes a
        // key.
        const HeaderKey expected = c.keyBytes ? *HeaderKeyFromSetting(*c.keyBytes) : DefaultHeaderKey();
        EXPECT_TRUE(SameKey(settings.GetHeaderKey(), expected)) << c.value;
    }
}

TEST_F(AppSettingsTest, SupportAddressMustBeAWebAddress) {
    // Other schemes, plain text and an address with no host are all rejected, and each falls back
    // to the default address.
    for (const char* value : {"ftp://example.org/", "file:///etc/passwd", "not an address", "https://"}) {
        const CAppSettings settings = LoadFrom(std::string("[Option]\nSupportAddress=") + value + "\n");
        EXPECT_FALSE(settings.SupportAddressIsValid()) << value;
        EXPECT_EQ(settings.GetSupportAddress(), QString::fromLatin1(kDefaultSupportAddress)) << value;
    }
}

TEST_F(AppSettingsTest, SaveWritesBothKeysAndKeepsEverythingElse) {
    CAppSettings settings = LoadFrom(
        "; edited by hand\n"
        "[Option]\n"
        "HeaderKey=6f746865722d6b6579\n"
        "ShowWelcome = 1\n"
        "\n"
        "[Window]\n"
        "Left=40\n");
    // Save rewrites ShowWelcome in its line, keeping the file's blanks around '='; the missing
    // OpenPath is added after the section's last key with its value 1; the comment, the blank
    // line, `[Window]` and the unchanged HeaderKey are kept as read.
    settings.SetShowWelcome(0);
    ASSERT_TRUE(settings.Save());
    EXPECT_EQ(ReadAll(path_),
              "; edited by hand\n"
              "[Option]\n"
              "HeaderKey=6f746865722d6b6579\n"
              "ShowWelcome = 0\n"
              "OpenPath=1\n"
              "\n"
              "[Window]\n"
              "Left=40\n");

    CAppSettings again;
    // Reloading checks that what was written reads back to the same values.
    again.Load(QString::fromStdString(path_));
    EXPECT_EQ(again.GetShowWelcome(), 0);
    EXPECT_EQ(again.GetOpenPath(), 1);
    EXPECT_TRUE(SameKey(again.GetHeaderKey(), *HeaderKeyFromSetting("other-key")));
}

TEST_F(AppSettingsTest, FirstSaveCreatesTheFile) {
    CAppSettings settings;
    settings.Load(QString::fromStdString(path_));
    settings.SetOpenPath(0);
    ASSERT_TRUE(settings.Save());
    // A new file gets only the two keys; the default header key is not written.
    EXPECT_EQ(ReadAll(path_), "[Option]\nShowWelcome=1\nOpenPath=0\n");
}

TEST_F(AppSettingsTest, SaveFailsWithoutTouchingWhatItCannotRead) {
    // A default-constructed object has no path, so `Save` has nowhere to write and fails.
    EXPECT_FALSE(CAppSettings().Save());  // never loaded: no file to write

    // With a directory at the path, `Load` falls back to the defaults and `Save` fails, leaving
    // the directory and its contents untouched.
    fs::create_directory(path_);
    fs::path inside = fs::path(path_) / "keep";
    std::ofstream(inside) << "x";
    CAppSettings settings;
    settings.Load(QString::fromStdString(path_));
    EXPECT_EQ(settings.GetShowWelcome(), 1);
    EXPECT_FALSE(settings.Save());
    EXPECT_TRUE(fs::is_directory(path_));
    EXPECT_EQ(ReadAll(inside.string()), "x");
}

TEST(SettingsFilePath, FollowsTheVariableThenABuildTreeThenEtc) {
    QTemporaryDir buildTree;
    ASSERT_TRUE(buildTree.isValid());
    const QString build = buildTree.path();
    const QString etc = QStringLiteral("/etc/tessaline/Tessaline.ini");
    const QString cwd = QDir::currentPath();
    // An empty variable is one that is not set.
    const struct {
        std::string variable;
        QString programDirectory;
        QString expected;
    } cases[] = {
        {"/srv/conf/my.ini", build, QStringLiteral("/srv/conf/my.ini")},
        {"relative/my.ini", build, cwd + QStringLiteral("/relative/my.ini")},
        {"", build, build + QStringLiteral("/Tessaline.ini")},
        {"", QStringLiteral("/usr/bin"), etc},  // installed: a system folder, even for root
        {"", build + QStringLiteral("/missing"), etc},
        {"", QString(), etc},
    };
    for (const auto& c : cases) {
        // Sets the variable for this pass only and restores it when the scope ends, so the cases
        // do not leak into each other.
        const ScopedEnvironment variable("TESSALINE_CONFIG", c.variable);
        EXPECT_EQ(SettingsFilePath(c.programDirectory), c.expected)
            << c.variable << " " << c.programDirectory.toStdString();
    }
}

}  // namespace

TEST_F(AppSettingsTest, UnmountRulesReadWithTheirDefaultsAndSaveOnTheirOwn) {
    struct Case {
        const char* file;
        int minutes, beforeSleep, atLogout;
    };
    // Minutes below zero read as 0, and a non-number reads as 0 even for a flag whose default is
    // 1.
    const Case cases[] = {
        {"", 0, 1, 1},  // idle never; sleep and logout on
        {"[Option]\nAutoUnmountMinutes=15\nUnmountBeforeSleep=0\nUnmountAtLogout=0\n", 15, 0, 0},
        {"[Option]\nAutoUnmountMinutes=-5\n", 0, 1, 1},   // less than nothing is never
        {"[Option]\nAutoUnmountMinutes=soon\nUnmountAtLogout=x\n", 0, 1, 0},  // not a number: 0
    };
    for (const Case& c : cases) {
        const CAppSettings settings = LoadFrom(c.file);
        EXPECT_EQ(settings.GetAutoUnmountMinutes(), c.minutes) << c.file;
        EXPECT_EQ(settings.GetUnmountBeforeSleep(), c.beforeSleep) << c.file;
        EXPECT_EQ(settings.GetUnmountAtLogout(), c.atLogout) << c.file;
    }

    CAppSettings settings = LoadFrom("[Option]\nShowWelcome=0\n");
    settings.SetAutoUnmountMinutes(30);
    settings.SetUnmountAtLogout(0);
    // `SaveUnmountRules` writes only the three rule keys, not OpenPath, unlike `Save`;
    // UnmountBeforeSleep is written with its default of 1.
    ASSERT_TRUE(settings.SaveUnmountRules());
    EXPECT_EQ(ReadAll(path_),
              "[Option]\nShowWelcome=0\nAutoUnmountMinutes=30\nUnmountBeforeSleep=1\nUnmountAtLogout=0\n");
    EXPECT_FALSE(CAppSettings().SaveUnmountRules()) << "never loaded: no file to write";
}

TEST_F(AppSettingsTest, VolumeKindReadsStrongOnlyWhenItSaysSoAndIsWrittenOnceChosen) {
    const struct {
        const char* value;
        bool strong;
    } cases[] = {{"strong", true}, {" Strong ", true}, {"compatible", false}, {"", false}, {"xts", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(LoadFrom(std::string("[Option]\nVolumeKind=") + c.value + "\n").GetStrongVolumes(), c.strong)
            << c.value;
    }
    EXPECT_FALSE(LoadFrom("[Option]\n").GetStrongVolumes()) << "the default is the compatible kind";

    CAppSettings settings = LoadFrom("[Option]\n");
    settings.SetStrongVolumes(true);
    ASSERT_TRUE(settings.Save());
    // Once chosen, VolumeKind is written after OpenPath; `Save` also fills in the defaults of the
    // two other keys for the empty section.
    EXPECT_EQ(ReadAll(path_), "[Option]\nShowWelcome=1\nOpenPath=1\nVolumeKind=strong\n");
    settings.SetStrongVolumes(false);
    ASSERT_TRUE(settings.Save());
    EXPECT_EQ(ReadAll(path_), "[Option]\nShowWelcome=1\nOpenPath=1\nVolumeKind=compatible\n");
}
