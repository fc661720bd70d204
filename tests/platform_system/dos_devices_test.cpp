// DOS device names in a private root's dosdevices folder.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QString>

#include <filesystem>

#include "platform/system/dos_devices.h"
#include "platform/system/drive_roots.h"
#include "platform/system/logical_drives.h"
#include "platform/system/nt_device_paths.h"
#include "platform/system/volume_device.h"

namespace fs = std::filesystem;

namespace {

// Fixture that gives each test a fresh temporary root; the DOS device calls under test take this
// root and keep their names in its dosdevices folder.
class DosDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With the switch at "0", implicit letters are off, so letter listings show only the
        // letters that the tests define in this root.
        setenv("TESSALINE_IMPLICIT_LETTERS", "0", 1);
        std::string pattern = "/tmp/dosdevices_test_XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so pattern names the new directory afterwards; a
        // null return means no directory was made, and the test stops.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps teardown from throwing when the root is already partly
        // gone.
        fs::remove_all(root_, ignored);
        unsetenv("TESSALINE_IMPLICIT_LETTERS");
        // One test registers a resolver that captures a local string by reference; clearing it
        // here keeps later tests from calling it after that string is gone.
        SetNtDevicePathResolver(nullptr);
    }
    std::string root_;
};

// The name is stored lowercased, so "T:" becomes the link "t:", with the raw target text as the
// link's content; a query finds it by either case.
TEST_F(DosDevicesTest, DefineStoresLowerCaseAndQueryIgnoresCase) {
    ASSERT_EQ(DefineDosDevice(root_, DDD_RAW_TARGET_PATH, u"T:", u"\\Device\\Nimbrel\\Disk1"), DosDeviceResult::Ok);
    EXPECT_EQ(fs::read_symlink(root_ + "/dosdevices/t:").string(), "\\Device\\Nimbrel\\Disk1");
    for (const char16_t* name : {u"T:", u"t:"}) {
        std::u16string target;
        ASSERT_TRUE(QueryDosDevice(root_, name, &target));
        EXPECT_EQ(target, u"\\Device\\Nimbrel\\Disk1");
    }
}

// A repeat definition with the same target is Ok even when the case differs; a different target
// gives AlreadyExists and the first target stays.
TEST_F(DosDevicesTest, RedefiningNeverClobbersAnotherTarget) {
    ASSERT_EQ(DefineDosDevice(root_, DDD_RAW_TARGET_PATH, u"U:", u"\\Device\\Nimbrel\\Disk1"), DosDeviceResult::Ok);
    EXPECT_EQ(DefineDosDevice(root_, DDD_RAW_TARGET_PATH, u"u:", u"\\Device\\Nimbrel\\Disk1"), DosDeviceResult::Ok);
    EXPECT_EQ(DefineDosDevice(root_, DDD_RAW_TARGET_PATH, u"U:", u"\\Device\\Nimbrel\\Disk2"),
              DosDeviceResult::AlreadyExists);
    std::u16string target;
    ASSERT_TRUE(QueryDosDevice(root_, u"U:", &target));
    EXPECT_EQ(target, u"\\Device\\Nimbrel\\Disk1");
}

TEST_F(DosDevicesTest, RemoveDeletesOnlyThatName) {
    ASSERT_EQ(DefineDosDevice(root_, DDD_RAW_TARGET_PATH, u"V:", u"\\Device\\Nimbrel\\Disk1"), DosDeviceResult::Ok);
    ASSERT_EQ(DefineDosDevice(root_, DDD_RAW_TARGET_PATH, u"W:", u"\\Device\\Nimbrel\\Disk10"), DosDeviceResult::Ok);
    // Removal ignores the target and matches the name in any case, so "v:" removes what "V:"
    // defined; W: survives, and a second removal reports NotFound.
    EXPECT_EQ(DefineDosDevice(root_, DDD_REMOVE_DEFINITION, u"v:", u""), DosDeviceResult::Ok);
    std::u16string target;
    EXPECT_FALSE(QueryDosDevice(root_, u"V:", &target));
    EXPECT_TRUE(QueryDosDevice(root_, u"W:", &target));
    EXPECT_EQ(DefineDosDevice(root_, DDD_REMOVE_DEFINITION, u"V:", u""), DosDeviceResult::NotFound);
}

TEST_F(DosDevicesTest, TargetWithoutRawFlagIsADosPath) {
    ASSERT_EQ(DefineDosDevice(root_, 0, u"X:", u"/srv/data"), DosDeviceResult::Ok);
    std::u16string target;
    ASSERT_TRUE(QueryDosDevice(root_, u"X:", &target));
    EXPECT_EQ(target, u"\\??\\/srv/data");
}

TEST_F(DosDevicesTest, NamesThatWouldLeaveTheFolderAreRefused) {
    // The last name is built with an explicit length of 3 so that the NUL stays inside the string
    // instead of ending it.
    const std::u16string names[] = {u"", u"..", u".", u"../t:", u"a/b", u"x\\y", std::u16string(u"a\0b", 3)};
    for (const std::u16string& name : names) {
        EXPECT_EQ(DefineDosDevice(root_, DDD_RAW_TARGET_PATH, name, u"\\Device\\Nimbrel\\Disk1"),
                  DosDeviceResult::InvalidName)
            << "name of " << name.size() << " units";
    }
    // After every refusal, the dosdevices folder either was never made or is empty, so no refused
    // name left an entry behind.
    EXPECT_EQ(fs::exists(root_ + "/dosdevices") ? std::distance(fs::directory_iterator(root_ + "/dosdevices"),
                                                                fs::directory_iterator{})
                                                : 0,
              0);
}

// Only names of a letter and a colon count as drives: "NimbrelA" is defined but not listed.
// Letters come out uppercased and sorted, so "e:" and "T:" give E, then T.
TEST_F(DosDevicesTest, LogicalDrivesListDefinedLettersOnlyWhenImplicitOff) {
    ASSERT_EQ(DefineDosDevice(root_, DDD_RAW_TARGET_PATH, u"T:", u"\\Device\\Nimbrel\\Disk1"), DosDeviceResult::Ok);
    ASSERT_EQ(DefineDosDevice(root_, DDD_RAW_TARGET_PATH, u"e:", u"\\Device\\Nimbrel\\Disk2"), DosDeviceResult::Ok);
    ASSERT_EQ(DefineDosDevice(root_, DDD_RAW_TARGET_PATH, u"NimbrelA", u"\\Device\\Nimbrel\\Disk0"),
              DosDeviceResult::Ok);
    EXPECT_EQ(LogicalDriveLetters(root_), (std::vector<char>{'E', 'T'}));
    // Each letter becomes "E:\" plus a NUL, and one more NUL ends the list: 4 + 4 + 1 = 9
    // characters.
    EXPECT_EQ(GetLogicalDriveStrings(root_), std::string("E:\\\0T:\\\0\0", 9));
}

// A definition alone does not make an openable volume: T's target has no loop device, U's has no
// resolver to map it, and Q is not defined at all.
TEST_F(DosDevicesTest, LetterWithNothingBehindItCannotBeOpened) {
    ASSERT_EQ(DefineDosDevice(root_, DDD_RAW_TARGET_PATH, u"T:", u"\\Device\\Nimbrel\\Disk7"), DosDeviceResult::Ok);
    ASSERT_EQ(DefineDosDevice(root_, DDD_RAW_TARGET_PATH, u"U:", u"\\Device\\Harddisk0\\Partition1"),
              DosDeviceResult::Ok);
    std::unique_ptr<VolumeHandle> handle;
    EXPECT_FALSE(VolumeHandle::Open(root_, 'T', false, &handle)) << "no loop device for Disk7";
    EXPECT_FALSE(VolumeHandle::Open(root_, 'U', false, &handle)) << "no resolver registered";
    EXPECT_FALSE(VolumeHandle::Open(root_, 'Q', false, &handle)) << "undefined letter";
    std::string path;
    EXPECT_FALSE(DriveRootPath(root_, 'T', true, &path));
}

TEST_F(DosDevicesTest, ResolverHookServesPartitionNamesButNeverOrdinaryFiles) {
    const std::string file = root_ + "/not-a-device";
    // Mode "w" creates an empty file, which is closed at once; only its path is needed.
    fclose(fopen(file.c_str(), "w"));
    // Only this exact partition name resolves, and it resolves to the ordinary file; any other
    // name returns false.
    SetNtDevicePathResolver([&](std::u16string_view nt, std::string* linuxPath) {
        if (nt != u"\\Device\\Harddisk0\\Partition1") return false;
        *linuxPath = file;
        return true;
    });
    ASSERT_EQ(DefineDosDevice(root_, DDD_RAW_TARGET_PATH, u"U:", u"\\Device\\Harddisk0\\Partition1"),
              DosDeviceResult::Ok);
    std::string resolved;
    // The lookup reports the resolved path, yet opening the volume still fails because the path is
    // an ordinary file.
    ASSERT_TRUE(BlockDeviceOfDriveLetter(root_, 'U', &resolved));
    EXPECT_EQ(resolved, file);
    std::unique_ptr<VolumeHandle> handle;
    EXPECT_FALSE(VolumeHandle::Open(root_, 'U', false, &handle));
}

// The prefix is accepted in any case, and the whole remainder must be digits: "Disk", "Disk1x" and
// "Disk../x" are refused, as is the too-large Disk70000. The number stays 0 whenever parsing
// fails.
TEST(NimbrelDiskNameTest, WholeNameIsCompared) {
    struct Case { std::u16string name; bool valid; unsigned number; };
    const Case cases[] = {
        {u"\\Device\\Nimbrel\\Disk1", true, 1},   {u"\\device\\NIMBREL\\disk10", true, 10},
        {u"\\Device\\Nimbrel\\Disk", false, 0},   {u"\\Device\\Nimbrel\\Disk1x", false, 0},
        {u"\\Device\\Nimbrel\\Disk../x", false, 0}, {u"\\Device\\Nimbrel\\Disk70000", false, 0},
        {u"\\Device\\Harddisk0\\Partition1", false, 0},
    };
    for (const Case& c : cases) {
        unsigned number = 0;
        // The QString conversion only serves to print the UTF-16 name in a failure message.
        EXPECT_EQ(ParseNimbrelDiskName(c.name, &number), c.valid) << QString::fromStdU16String(c.name).toStdString();
        EXPECT_EQ(number, c.number);
    }
}

// Only "\\.\" followed by a letter and a colon yields a letter, always uppercased; a bare "T:", a
// longer name or a digit yields 0.
TEST(VolumeNameTest, OnlyTheVolumeOfALetter) {
    EXPECT_EQ(DriveLetterOfVolumeName(u"\\\\.\\t:"), 'T');
    EXPECT_EQ(DriveLetterOfVolumeName(u"\\\\.\\T:"), 'T');
    EXPECT_EQ(DriveLetterOfVolumeName(u"\\\\.\\NimbrelA"), 0);
    EXPECT_EQ(DriveLetterOfVolumeName(u"T:"), 0);
    EXPECT_EQ(DriveLetterOfVolumeName(u"\\\\.\\1:"), 0);
}

}  // namespace
