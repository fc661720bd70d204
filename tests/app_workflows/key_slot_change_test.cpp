// Changing a strong volume's password in its key slots on a container file: the new
// password opens the same master key, the old one nothing; refusals write nothing; the
// parameters are the old slot's unless given; and the header around the slots stays.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/workflows/common/key_slot_change.h"
#include "app/workflows/common/mounted_password_change.h"
#include "formats/header.h"
#include "formats/layout.h"
#include "formats/strong_header.h"
#include "formats/text_field.h"
#include "platform/posix/unique_fd.h"

namespace {

// Key derivation parameters small enough to keep the many unlocks in these tests quick; the tests
// read the first two fields back as MemoryKiB and Passes.
constexpr KdfParameters kSmall{64, 1, 1};

class KeySlotChange : public ::testing::Test {
protected:
    // Builds a strong header for "old secret" with a 64 MiB volume, keeps the master key it
    // produced in master_, and writes the header as the whole container file.
    void SetUp() override {
        ASSERT_TRUE(scratch_.isValid());
        path_ = scratch_.path().toStdString() + "/box.kvx";
        const std::vector<uint8_t> header = BuildStrongContainerHeader(
            "old secret", kSmall, 64ull << 20, 1, u"/home/ann/Box", 1, u"", DefaultHeaderKey(), &master_);
        ASSERT_EQ(header.size(), kContainerHeaderSize);
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the file is opened read-write.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
        fd_ = UniqueFd(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(fd_);
    }
    // Reads the whole file on each call, so comparing two results shows whether anything was
    // written in between.
    std::vector<uint8_t> Bytes() const {
        std::ifstream in(path_, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // The slots are read back through the descriptor rather than taken from the header built in
    // SetUp, so each check sees what a change really wrote.
    std::array<KEY_SLOT, kKeySlotCount> Slots() const {
        std::vector<uint8_t> header;
        bool strong = false;
        EXPECT_TRUE(ReadVolumeHeader(fd_.get(), DefaultHeaderKey(), &header, &strong));
        EXPECT_TRUE(strong);
        return LoadKeySlots(header.data());
    }
    // A password opens the volume only if it unlocks some slot and the key it yields equals the
    // master key from SetUp; a slot that yields any other key counts as not opening.
    bool Opens(const std::string& password) const {
        MASTER_KEY master{};
        return UnlockKeySlots(password, Slots(), &master) >= 0 &&
               std::memcmp(master.Bytes, master_.Bytes, kMasterKeySize) == 0;
    }

    QTemporaryDir scratch_;
    std::string path_;
    MASTER_KEY master_{};
    UniqueFd fd_;
};

TEST_F(KeySlotChange, TheNewPasswordOpensTheSameKeyAndTheOldOneNothing) {
    const std::vector<uint8_t> before = Bytes();
    uint64_t volumeSize = 0;
    std::vector<uint8_t> header;
    bool strong = false;
    ASSERT_TRUE(ReadVolumeHeader(fd_.get(), DefaultHeaderKey(), &header, &strong, &volumeSize));
    EXPECT_EQ(volumeSize, 64ull << 20);

    ASSERT_EQ(ChangeStrongPassword(fd_.get(), Slots(), "old secret", "new secret"), PasswordChange::Changed);
    EXPECT_TRUE(Opens("new secret"));
    EXPECT_FALSE(Opens("old secret"));
    int active = 0;
    for (const KEY_SLOT& slot : Slots()) {
        if (!KeySlotActive(slot)) continue;
        ++active;
        const KdfParameters kept = SlotParameters(slot);  // the old slot's, none given
        EXPECT_EQ(kept.MemoryKiB, kSmall.MemoryKiB);
        EXPECT_EQ(kept.Passes, kSmall.Passes);
    }
    // Exactly one slot is active after the change, so the old password's slot is cleared and not
    // kept beside the new one.
    EXPECT_EQ(active, 1);
    // Only the slot area changed.
    const std::vector<uint8_t> after = Bytes();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + kKeySlotAreaOffset, after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + kKeySlotAreaEnd, before.end(), after.begin() + kKeySlotAreaEnd));

    // And again, from the new password, with parameters of its own.
    const KdfParameters given{128, 2, 1};
    // Given parameters replace the old slot's, so the active slot must now report MemoryKiB 128
    // instead of 64.
    ASSERT_EQ(ChangeStrongPassword(fd_.get(), Slots(), "new secret", "third secret", &given), PasswordChange::Changed);
    EXPECT_TRUE(Opens("third secret"));
    EXPECT_FALSE(Opens("new secret"));
    for (const KEY_SLOT& slot : Slots()) {
        if (KeySlotActive(slot)) {
            EXPECT_EQ(SlotParameters(slot).MemoryKiB, 128u);
        }
    }
}

TEST_F(KeySlotChange, AWrongOldPasswordWritesNothing) {
    const std::vector<uint8_t> before = Bytes();
    // Each password is compared exactly as given: a changed letter case, an empty password and an
    // added trailing space each count as wrong.
    for (const char* wrong : {"old secreT", "", "old secret "}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(ChangeStrongPassword(fd_.get(), Slots(), wrong, "new secret"), PasswordChange::WrongPassword);
        EXPECT_EQ(Bytes(), before);
    }
}

TEST_F(KeySlotChange, AVolumeThatCannotBeWrittenKeepsTheOldPassword) {
    const std::array<KEY_SLOT, kKeySlotCount> keySlots = Slots();
    const std::vector<uint8_t> before = Bytes();
    // Through a read-only descriptor the slots can still be unlocked, but the write fails, so the
    // file and the old password must come out unchanged.
    const UniqueFd readOnly(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(readOnly);
    EXPECT_EQ(ChangeStrongPassword(readOnly.get(), keySlots, "old secret", "new secret"), PasswordChange::NewSlotFailed);
    EXPECT_EQ(Bytes(), before);
    EXPECT_TRUE(Opens("old secret"));
}

// A mounted row's store is written only when it holds that very volume: a strong record
// of the size served, in a regular file (a container) reached by the row's path.
TEST_F(KeySlotChange, AMountedRowsStoreIsCheckedBeforeAnythingIsWritten) {
    const auto row = [](const std::string& path, uint8_t kind, int64_t size) {
        OPEN_VOLUME_INFORMATION volume{};
        volume.VolumeKind = kind;
        volume.VolumeSize = size;
        EXPECT_TRUE(StoreWholeTextField(volume.BackingPath, u"\\??\\" + QString::fromStdString(path).toStdU16String()));
        return volume;
    };
    const std::string fifo = scratch_.path().toStdString() + "/fifo.kvx";
    // A fifo exists at its path but is not a regular file, so a row naming it must be refused as
    // unreadable.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<uint8_t> before = Bytes();
    struct Case {
        const char* what;
        OPEN_VOLUME_INFORMATION volume;
        MountedPasswordChange expected;
    };
    // Each row differs from the accepted one in a single way: its kind, a missing path, a fifo, a
    // size other than the file's 64 MiB, or the old password.
    const Case cases[] = {
        {"the compatible kind", row(path_, kVolumeKindCompatible, 64ll << 20), MountedPasswordChange::NotStrong},
        {"nothing at the path", row(path_ + ".gone", kVolumeKindStrong, 64ll << 20), MountedPasswordChange::Unreadable},
        {"a fifo at the path", row(fifo, kVolumeKindStrong, 64ll << 20), MountedPasswordChange::Unreadable},
        {"a volume of another size", row(path_, kVolumeKindStrong, 32ll << 20), MountedPasswordChange::NotTheVolume},
        {"a wrong old password", row(path_, kVolumeKindStrong, 64ll << 20), MountedPasswordChange::WrongPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the wrong-password row gets a wrong password, so each other row is refused because
        // of its store alone.
        const char* old = c.expected == MountedPasswordChange::WrongPassword ? "not it" : "old secret";
        EXPECT_EQ(ChangeMountedVolumePassword("/nowhere", c.volume, DefaultHeaderKey(), old, "new secret"), c.expected);
        EXPECT_EQ(Bytes(), before);
    }
    // This row matches the container in kind, size and path, and only here is the new password
    // written.
    EXPECT_EQ(ChangeMountedVolumePassword("/nowhere", row(path_, kVolumeKindStrong, 64ll << 20), DefaultHeaderKey(),
                                          "old secret", "new secret"),
              MountedPasswordChange::Changed);
    EXPECT_TRUE(Opens("new secret"));
    EXPECT_FALSE(Opens("old secret"));
}

TEST(ReadVolumeHeader, TellsTheKindAndRefusesWhatIsNoVolume) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const std::string path = scratch.path().toStdString() + "/plain.kvx";
    // The compatible kind is built from a password key instead of key slots. strong starts true so
    // that the check proves ReadVolumeHeader set it to false.
    PASSWORD_KEY key{};
    ASSERT_EQ(MakePasswordKey("plain", &key), PasswordKeyResult::Ok);
    const std::vector<uint8_t> compatible =
        BuildContainerHeader(key, 64ull << 20, 1, u"/home/ann/Plain", 1, u"", DefaultHeaderKey());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(compatible.data()), static_cast<std::streamsize>(compatible.size()));
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<uint8_t> header;
    bool strong = true;
    ASSERT_TRUE(ReadVolumeHeader(fd.get(), DefaultHeaderKey(), &header, &strong));
    EXPECT_FALSE(strong);

    const std::string shortFile = scratch.path().toStdString() + "/short.kvx";
    // A file holding twelve bytes of text is not a volume, and ReadVolumeHeader refuses it instead
    // of reading it as one.
    std::ofstream(shortFile) << "not a volume";
    const UniqueFd shortFd(::open(shortFile.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(ReadVolumeHeader(shortFd.get(), DefaultHeaderKey(), &header, &strong));
}

}  // namespace
