// Letters of mounted block-device file systems, worked out from mount tables.
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include "platform/posix/mount_table.h"
#include "platform/system/logical_drives.h"

namespace {

// A machine: root on /dev/vda, a data partition mounted twice (once bound), virtual
// file systems, a FUSE file system, a USB stick, and one of our own loop devices.
constexpr char kMachine[] =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw,mode=755\n"
    "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "28 27 0:25 / /run rw,nosuid - tmpfs tmpfs rw\n"
    "30 27 8:17 / /mnt/data rw,relatime shared:5 - ext4 /dev/sdb1 rw\n"
    "31 27 0:40 / /var/lib/containers rw - overlay overlay rw,lowerdir=/a\n"
    "32 27 0:41 / /home/u/remote rw - fuse.sshfs u@host:/ rw\n"
    "33 27 8:17 /photos /home/u/photos rw,relatime - ext4 /dev/sdb1 rw\n"
    "34 27 8:33 / /media/My\\040Stick rw - vfat /dev/sdc1 rw\n"
    "35 27 7:3 / /tmp/root/drives/T rw - ext4 /dev/loop3 rw\n"
    "36 27 0:42 / /mnt/win rw - fuseblk /dev/sdd2 rw\n";

// Each letter is rendered as "X=device " with a trailing space, so an empty list gives "" and
// every expectation ends in a space.
std::string Letters(const std::vector<ImplicitLetter>& letters) {
    std::string text;
    for (const ImplicitLetter& letter : letters) {
        text += std::string(1, letter.letter) + "=" + letter.blockDevice + " ";
    }
    return text;
}

TEST(MountTableTest, ParsesFieldsAndUnescapesPaths) {
    const std::vector<MountEntry> table = ParseMountInfo(kMachine);
    // Each of the 11 lines of kMachine gives exactly one entry.
    ASSERT_EQ(table.size(), 11u);
    const MountEntry& stick = table[8];
    // The octal escape "\040" in the mount point is turned back into a space.
    EXPECT_EQ(stick.mountPoint, "/media/My Stick");
    // The "8:33" major:minor field becomes a dev_t through makedev.
    EXPECT_EQ(stick.device, makedev(8, 33));
    EXPECT_EQ(stick.fileSystem, "vfat");
    EXPECT_EQ(stick.source, "/dev/sdc1");
    // The bind mount of the partition keeps the subtree it shows, here "/photos", as its root.
    EXPECT_EQ(table[7].root, "/photos");
    // Entry 4 carries the optional field "shared:5"; the file system is read from the field after
    // the "-".
    EXPECT_EQ(table[4].fileSystem, "ext4") << "optional fields before '-' must be skipped";
}

TEST(MountTableTest, SkipsMalformedLines) {
    // The non-numeric device "x:y" drops its line; a line without a "-" is dropped, while the
    // valid line beside it is kept.
    EXPECT_TRUE(ParseMountInfo("garbage\n27 1 x:y / / rw - ext4 /dev/vda rw\n").empty());
    EXPECT_EQ(ParseMountInfo("27 1 254:0 / / rw - ext4 /dev/vda rw\nno dash here\n").size(), 1u);
}

TEST(MountTableTest, BlockDeviceMountsAreOnlyThoseOnDevices) {
    const std::vector<MountEntry> table = ParseMountInfo(kMachine);
    std::string shown;
    for (const MountEntry& entry : table) {
        if (IsBlockDeviceMount(entry)) {
            shown += entry.mountPoint + ";";
        }
    }
    // The proc, devtmpfs, tmpfs, overlay and fuse.sshfs mounts are left out; fuseblk on /dev/sdd2
    // and the second mount of /dev/sdb1 stay.
    EXPECT_EQ(shown, "/;/mnt/data;/home/u/photos;/media/My Stick;/tmp/root/drives/T;/mnt/win;");
}

// Letters in taken are skipped over, and devices in excluded get no letter; expected uses the
// format built by Letters.
struct ImplicitCase {
    const char* name;
    std::set<char> taken;
    std::set<dev_t> excluded;
    const char* expected;
};

class ImplicitLettersTest : public ::testing::TestWithParam<ImplicitCase> {};

// Letters start at C and go out in mount-table order, one for each device.
TEST_P(ImplicitLettersTest, AssignsInMountOrder) {
    const ImplicitCase& c = GetParam();
    EXPECT_EQ(Letters(AssignImplicitLetters(ParseMountInfo(kMachine), c.taken, c.excluded)), c.expected);
}

// When C is taken, the root device simply moves on to the next free letter, D, like any other
// device.
INSTANTIATE_TEST_SUITE_P(
    Table, ImplicitLettersTest,
    ::testing::Values(
        // A bound second mount of /dev/sdb1 gets no second letter.
        ImplicitCase{"AllDevicesOnce", {}, {}, "C=/dev/vda D=/dev/sdb1 E=/dev/sdc1 F=/dev/loop3 G=/dev/sdd2 "},
        ImplicitCase{"OwnVolumesExcluded", {}, {makedev(7, 3)}, "C=/dev/vda D=/dev/sdb1 E=/dev/sdc1 F=/dev/sdd2 "},
        ImplicitCase{"DefinedLettersSkipped", {'D', 'E'}, {makedev(7, 3)},
                     "C=/dev/vda F=/dev/sdb1 G=/dev/sdc1 H=/dev/sdd2 "},
        ImplicitCase{"DefinedCKeepsRootWithoutLetter", {'C'}, {makedev(7, 3)},
                     "D=/dev/vda E=/dev/sdb1 F=/dev/sdc1 G=/dev/sdd2 "}),
    [](const auto& info) { return std::string(info.param.name); });

// C belongs to the root: with an overlay root, which is no block device, C stays unused and the
// first data device gets D.
TEST(ImplicitLettersRootTest, RootOnOverlayLeavesCUnused) {
    const char table[] =
        "1 0 0:40 / / rw - overlay overlay rw\n"
        "2 1 8:1 / /data rw - ext4 /dev/sda1 rw\n";
    EXPECT_EQ(Letters(AssignImplicitLetters(ParseMountInfo(table), {}, {})), "D=/dev/sda1 ");
}

// The root takes C, and D through Z serve 23 of the 30 further devices: 24 letters in all, and the
// rest get none.
TEST(ImplicitLettersRootTest, StopsAtZ) {
    std::string table = "1 0 8:0 / / rw - ext4 /dev/sda rw\n";
    for (int i = 1; i <= 30; ++i) {
        table += std::to_string(i + 1) + " 1 8:" + std::to_string(i) + " / /m" + std::to_string(i) +
                 " rw - ext4 /dev/sda" + std::to_string(i) + " rw\n";
    }
    const std::vector<ImplicitLetter> letters = AssignImplicitLetters(ParseMountInfo(table), {}, {});
    ASSERT_EQ(letters.size(), 24u);
    EXPECT_EQ(letters.back().letter, 'Z');
}

// An unset switch means enabled; "0" turns it off, and ImplicitLetters then returns nothing.
TEST(ImplicitLettersRootTest, SwitchTurnsThemOff) {
    setenv("TESSALINE_IMPLICIT_LETTERS", "0", 1);
    EXPECT_FALSE(ImplicitLettersEnabled());
    EXPECT_TRUE(ImplicitLetters("/nonexistent-root").empty());
    unsetenv("TESSALINE_IMPLICIT_LETTERS");
    EXPECT_TRUE(ImplicitLettersEnabled());
}

}  // namespace
