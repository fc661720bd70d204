// tessaline-cli header-backup and header-restore on strong containers, run as programs:
// a backup brings back a volume whose key slots were destroyed, and every refusal (a
// stranger's backup, a wrong password, a mounted volume) leaves the volume as it was.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/chunk_map.h"
#include "formats/layout.h"
#include "platform/kernel/access_rights.h"
#include "platform/kernel/share_access.h"
#include "platform/posix/unique_fd.h"
#include "tests/tools/strong_volume_tool_test.h"

namespace fs = std::filesystem;

namespace {

// Ends in a newline because it is fed on standard input; the containers are made with the same
// password without the newline.
constexpr char kPassword[] = "backup secret\n";

class HeaderBackupTest : public StrongVolumeToolTest {
protected:
    ToolOutcome Backup(const fs::path& volume, const fs::path& file) {
        // Gives the tool empty standard input, since a backup takes no password.
        return Run({"header-backup", volume.string(), file.string()}, "");
    }
    ToolOutcome Restore(const fs::path& volume, const fs::path& file, const std::string& input = kPassword) {
        return Run({"header-restore", volume.string(), file.string(), "--password-stdin"}, input);
    }
    // The whole container header region: what a backup holds and what a restore writes.
    static std::vector<uint8_t> Header(const fs::path& path) { return ReadFile(path, kContainerHeaderSize); }

    // Writes a usable chunk map with chunks 1..count at volume ranges 0..count-1 to both copies.
    static void StoreChunkMap(std::vector<uint8_t>& header, uint16_t count) {
        CHUNK_MAP map{};
        // A count of 3 stores entries 1, 2 and 3 in slots 0 to 2; the remaining slots stay zero.
        for (uint16_t i = 0; i < count; ++i) map.Entries[i] = static_cast<uint16_t>(i + 1);
        SealChunkMap(map);
        std::memcpy(header.data() + kPrimaryMapOffset, &map, sizeof(map));
        std::memcpy(header.data() + kBackupMapOffset, &map, sizeof(map));
    }
};

TEST_F(HeaderBackupTest, BackupIsTheHeaderRegionInANewPrivateFile) {
    const fs::path container = MakeStrongContainer("backup secret");
    const fs::path file = directory_ / "box.header";
    const ToolOutcome made = Backup(container, file);
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    EXPECT_EQ(fs::file_size(file), kContainerHeaderSize);
    EXPECT_EQ(ReadFile(file, kContainerHeaderSize), Header(container));
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    // The mask includes the set-id and sticky bits, so exactly owner read and write is required.
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // An existing file, or a link to one, is never written through.
    const fs::path victim = directory_ / "victim";
    WriteFile(victim, {'k', 'e', 'e', 'p'});
    fs::create_symlink(victim, directory_ / "link");
    // The first backup file, an unrelated file and a symbolic link to it all count as taken.
    // Reading through the link checks that the target's bytes are unchanged.
    for (const fs::path& taken : {file, victim, directory_ / "link"}) {
        const std::vector<uint8_t> before = ReadFile(taken, fs::file_size(taken));
        const ToolOutcome refused = Backup(container, taken);
        EXPECT_EQ(refused.exitStatus, 1) << taken;
        EXPECT_NE(refused.err.find("选择的文件已经存在"), std::string::npos) << refused.err;
        EXPECT_EQ(ReadFile(taken, fs::file_size(taken)), before) << taken;
    }
}

// Whatever destroyed the slots (and with them the volume identifier), the backup's
// password opens the volume again with its own master key.
TEST_F(HeaderBackupTest, RestoreAfterTheSlotsWereDestroyedOpensWithThePassword) {
    const struct {
        const char* name;
        uint64_t from, to;
        uint8_t fill;  // 0: zeros; else random bytes
    } damages[] = {
        {"slots zeroed", kKeySlotAreaOffset, kKeySlotAreaEnd, 0},
        {"slots overwritten with noise", kKeySlotAreaOffset, kKeySlotAreaEnd, 1},
        {"record and slots zeroed", kRecordOffset, kKeySlotAreaEnd, 0},
        {"fill, record and slots zeroed but the first sector", kSectorSize, kKeySlotAreaEnd, 0},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        const fs::path container = MakeStrongContainer("backup secret");
        const fs::path file = directory_ / "box.header";
        // A backup refuses an existing file, so each case removes the previous one first.
        fs::remove(file);
        ASSERT_EQ(Backup(container, file).exitStatus, 0);
        std::vector<uint8_t> header = Header(container);
        // The undamaged header, which a restore must bring back byte for byte.
        const std::vector<uint8_t> good = header;
        if (damage.fill == 0) {
            std::memset(header.data() + damage.from, 0, damage.to - damage.from);
        } else {
            ASSERT_TRUE(FillRandom(std::span<uint8_t>(header.data() + damage.from, damage.to - damage.from)));
        }
        WriteFile(container, header);
        // Shows that the damage alone stops the password from opening the volume, so the later
        // success comes from the restore.
        ASSERT_FALSE(Opens(container, "backup secret"));

        const ToolOutcome restored = Restore(container, file);
        ASSERT_EQ(restored.exitStatus, 0) << restored.err;
        EXPECT_TRUE(Opens(container, "backup secret"));
        EXPECT_EQ(Header(container), good);
    }
}

TEST_F(HeaderBackupTest, RefusalsChangeNothing) {
    const fs::path container = MakeStrongContainer("backup secret");
    const fs::path other = MakeStrongContainer("backup secret", "other.kvx");
    const fs::path file = directory_ / "box.header";
    const fs::path otherFile = directory_ / "other.header";
    ASSERT_EQ(Backup(container, file).exitStatus, 0);
    ASSERT_EQ(Backup(other, otherFile).exitStatus, 0);
    // Key slots zeroed, the rest of the header intact.
    std::vector<uint8_t> noSlots = Header(container);
    std::memset(noSlots.data() + kKeySlotAreaOffset, 0, kKeySlotAreaEnd - kKeySlotAreaOffset);
    // Fill, record and slots all wiped: nothing left tells the volume from another one.
    std::vector<uint8_t> wiped = Header(container);
    // Zeros everything from the start of the header to the end of the key slot area.
    std::memset(wiped.data(), 0, kKeySlotAreaEnd);
    const fs::path truncated = directory_ / "short.header";
    // A backup holding only the first kDeviceHeaderSize bytes of the container, shorter than a
    // full header region.
    WriteFile(truncated, ReadFile(container, kDeviceHeaderSize));

    const struct {
        const char* name;
        std::vector<uint8_t> volume;  // the volume's header before the restore
        fs::path backup;
        std::string input;
        const char* message;
    } cases[] = {
        {"another volume's backup, same password", Header(container), otherFile, kPassword, "不是这个加密卷的头部备份"},
        {"another volume's backup, the volume's slots gone", noSlots, otherFile, kPassword, "不是这个加密卷的头部备份"},
        {"its own backup, but the whole header before the map wiped", wiped, file, kPassword,
         "不是这个加密卷的头部备份"},
        {"wrong password", Header(container), file, "not it\n", "密码错误"},
        {"wrong password, the volume's slots gone", noSlots, file, "not it\n", "密码错误"},
        {"a backup cut short", noSlots, truncated, kPassword, "不是强加密卷的头部备份文件"},
        {"a backup file that is not there", noSlots, fs::path("/nonexistent/backup"), kPassword,
         "读取头部备份文件失败"},
    };
    for (const auto& c : cases) {
        // Each case first writes its own volume header, so no case depends on the outcome of an
        // earlier one.
        WriteFile(container, c.volume);
        const ToolOutcome refused = Restore(container, c.backup, c.input);
        EXPECT_EQ(refused.exitStatus, 1) << c.name;
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << c.name << ": " << refused.err;
        // A refusal must leave every byte of the header as it was just written.
        EXPECT_EQ(Header(container), c.volume) << c.name;
    }
}

// The driver claims a volume it mounts with no sharing; a restore then must not write.
TEST_F(HeaderBackupTest, AMountedVolumeIsRefused) {
    const fs::path container = MakeStrongContainer("backup secret");
    const fs::path file = directory_ / "box.header";
    ASSERT_EQ(Backup(container, file).exitStatus, 0);
    std::vector<uint8_t> header = Header(container);
    std::memset(header.data() + kKeySlotAreaOffset, 0, kKeySlotAreaEnd - kKeySlotAreaOffset);
    WriteFile(container, header);

    const UniqueFd held(::open(container.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(held);
    // Claims read and write access with share mode 0, as the driver does on mount. The descriptor
    // stays open through the restore because held lives to the end of the test.
    ASSERT_EQ(kernel::ClaimShareAccess(held.get(), FILE_READ_DATA | FILE_WRITE_DATA, 0), STATUS_SUCCESS);
    const ToolOutcome refused = Restore(container, file);
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find("正在使用中"), std::string::npos) << refused.err;
    // The header still has its zeroed slots, so the restore wrote nothing.
    EXPECT_EQ(Header(container), header);
}

// The driver only adds chunks: a map newer than the backup's is kept, a damaged one is
// replaced by the backup's, and one that contradicts the backup's marks a stranger.
TEST_F(HeaderBackupTest, ChunkMapsNewerThanTheBackupAreKept) {
    const struct {
        const char* name;
        uint16_t backupChunks, volumeChunks;
        bool volumeMapsDamaged;
        int exitStatus;
        uint16_t chunksAfter;
    } cases[] = {
        {"chunks allocated since the backup", 1, 3, false, 0, 3},
        {"no chunk since", 2, 2, false, 0, 2},
        {"both volume copies damaged", 2, 3, true, 0, 2},
        {"the volume has fewer chunks than its backup", 3, 1, false, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path container = MakeStrongContainer("backup secret");
        std::vector<uint8_t> header = Header(container);
        // The backup is taken with backupChunks allocated; the same buffer then receives the
        // volume's own map.
        StoreChunkMap(header, c.backupChunks);
        WriteFile(container, header);
        const fs::path file = directory_ / "box.header";
        fs::remove(file);
        ASSERT_EQ(Backup(container, file).exitStatus, 0);

        StoreChunkMap(header, c.volumeChunks);
        // Zeroed slots keep the password from opening the volume until a restore succeeds.
        std::memset(header.data() + kKeySlotAreaOffset, 0, kKeySlotAreaEnd - kKeySlotAreaOffset);
        if (c.volumeMapsDamaged) {
            // Flipping one bit in the first byte of each copy damages both maps.
            header[kPrimaryMapOffset] ^= 1;
            header[kBackupMapOffset] ^= 1;
        }
        WriteFile(container, header);
        EXPECT_EQ(Restore(container, file).exitStatus, c.exitStatus);
        CHUNK_MAP map;
        // Reads the primary copy after the restore, whether or not it succeeded.
        std::memcpy(&map, Header(container).data() + kPrimaryMapOffset, sizeof(map));
        if (c.exitStatus == 0) {
            EXPECT_TRUE(ChunkMapUsable(map));
            EXPECT_TRUE(Opens(container, "backup secret"));
        }
        // On the refused case the volume's own one-chunk map must remain.
        EXPECT_EQ(CountAllocatedChunks(map), c.chunksAfter);
    }
}

TEST_F(HeaderBackupTest, CompatibleVolumeIsRefused) {
    PASSWORD_KEY key{};
    std::memcpy(key.Bytes, "secret", 6);
    // A compatible-type header built straight from a password key, not a strong container.
    const std::vector<uint8_t> header = BuildContainerHeader(key, 64ULL << 20, 1, u"/a", 1, u"");
    const fs::path path = directory_ / "old.kvx";
    WriteFile(path, header);
    const ToolOutcome refused = Backup(path, directory_ / "old.header");
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find("兼容类型"), std::string::npos) << refused.err;
    // A refused backup leaves no file behind.
    EXPECT_FALSE(fs::exists(directory_ / "old.header"));
}

}  // namespace
