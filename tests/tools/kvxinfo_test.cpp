/*
 * Tests the kvxinfo report by building volume headers with the format helpers, writing them into
 * sparse files in a temporary directory, and checking the report lines, the exit status and the
 * error text. Most tests call RunKvxInfo in-process through KvxInfoTest::Run, which captures
 * standard output and error into out and err and passes an optional password through a
 * PasswordReader. ExpectLines then looks for each expected line anywhere in out. Damage is made by
 * flipping bytes at record or chunk-map offsets, or by copying in an altered chunk map, after the
 * header is built and before Write and Run. KvxInfoProgramTest runs the built program through the
 * shell instead, and KvxInfoStrongTest covers the strong kind and its key slots.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/chunk_map.h"
#include "formats/header.h"
#include "formats/strong_header.h"
#include "formats/layout.h"
#include "formats/volume_info_record.h"
#include "tests/app_volume/scoped_environment.h"
#include "tools/kvxinfo/kvxinfo_app.h"
#include "tools/common/utf_text.h"
#include "tools/kvxinfo/printable_text.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kGiB = 1024 * kMiB;
// Every compatible header is built with this password unless a test names another one.
constexpr const char* kPassword = "open sesame";
constexpr uint64_t kVolumeSize = 100 * kGiB;
constexpr uint8_t kChunkSize = 26;
// With kChunkSize 26, kChunkBytes is 26 x 1048576 = 27262976. The 100 GiB volume divided by that
// is 3938.46, so map entries 0 to 3938 cover it.
constexpr uint64_t kChunkBytes = kChunkSize * kMiB;

// A private directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the XXXXXX in place and creates a directory with that unique name.
        char pattern[] = "/tmp/kvxinfo_test_XXXXXX";
        const char* made = mkdtemp(pattern);
        // If mkdtemp fails, path_ is left empty.
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() {
        // Removal errors are swallowed, so a failed cleanup never throws from a destructor in the
        // middle of a test.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

PASSWORD_KEY KeyOf(std::string_view password) {
    // If the password is refused, the expectation fails but the zeroed key is still returned, so
    // the test carries on.
    PASSWORD_KEY key{};
    EXPECT_EQ(MakePasswordKey(password, &key), PasswordKeyResult::Ok);
    return key;
}

// Lower-case hexadecimal of the first bytes of a field, as a report might print them.
std::string ToHexText(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        // Each byte gives two digits, high nibble first: 0x3A gives "3a".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// The header of a fresh container, as the program creates it.
std::vector<uint8_t> FreshContainerHeader(const char16_t* hint = u"first pet",
                                          uint8_t hintFlag = 1) {
    // The expected report lines, such as "Volume size: 107374182400 bytes (100.00 GiB)" and "Path:
    // ...", come from the values passed here.
    return BuildContainerHeader(KeyOf(kPassword), kVolumeSize, kChunkSize, u"/home/ann/Projects",
                                hintFlag, hint);
}

// Gives map entries their chunk numbers in both copies, as the driver does when it
// allocates.
void AllocateChunks(std::vector<uint8_t>& header, std::initializer_list<uint32_t> entries) {
    // The map is edited in a local copy, resealed, and written to both offsets, so the two copies
    // stay identical and both checksums are good.
    CHUNK_MAP map;
    std::memcpy(&map, header.data() + kPrimaryMapOffset, sizeof(map));
    // New chunk numbers continue after those already counted. On a fresh map, {196, 0} gives entry
    // 196 chunk 1 and entry 0 chunk 2. After {3}, a second call with {9, 10} gives them chunks 2
    // and 3.
    uint16_t next = CountAllocatedChunks(map);
    for (uint32_t entry : entries) {
        map.Entries[entry] = ++next;
    }
    // Sealing recomputes the checksum over the edited entries. Any byte changed in a copy after
    // this call, as some tests do, leaves that copy's checksum bad.
    SealChunkMap(map);
    std::memcpy(header.data() + kPrimaryMapOffset, &map, sizeof(map));
    std::memcpy(header.data() + kBackupMapOffset, &map, sizeof(map));
}

class KvxInfoTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string out;
    std::string err;

    // Writes at most length bytes of the header, then sets the file to exactly length. A length
    // below the header size cuts the header short; a longer one appends zeros. Passing a name lets
    // one test keep several files apart.
    std::string Write(const std::vector<uint8_t>& header, uint64_t length,
                      const std::string& name = "volume.kvx") {
        const fs::path path = dir.path() / name;
        {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(header.data()),
                       static_cast<std::streamsize>(std::min<uint64_t>(header.size(), length)));
        }
        fs::resize_file(path, length);  // sparse: chunks cost no disk space
        return path.string();
    }

    // Runs kvxinfo in-process; the password, if any, comes from the given text.
    int Run(const std::string& path, const char* password = nullptr,
            std::optional<PasswordCodePage> encoding = std::nullopt) {
        KvxInfoOptions options;
        options.Path = path;
        options.CheckPassword = password != nullptr;
        options.PasswordEncoding = std::move(encoding);
        // The flag is reset on every run, so a test sees only whether this run asked for a
        // password.
        passwordRequested = false;
        // Copies the given text byte by byte into the SecretLine and reports success. It reads
        // password, so password must be non-null whenever it runs; CheckPassword is set exactly
        // when it is.
        const PasswordReader reader = [&](SecretLine* line) {
            passwordRequested = true;
            for (const char* c = password; *c != '\0'; ++c) {
                line->Append(*c);
            }
            return true;
        };
        std::ostringstream outStream;
        std::ostringstream errStream;
        // Both streams are kept: tests look in out for report lines and in err for error lines.
        const int status = RunKvxInfo(options, reader, outStream, errStream);
        out = outStream.str();
        err = errStream.str();
        return status;
    }

    void ExpectLines(std::initializer_list<const char*> lines) {
        // Each line may appear anywhere in out, so order is not checked, and a prefix such as
        // "Backup chunk map: checksum bad," matches whatever follows it. On a miss, the whole
        // report is printed.
        for (const char* line : lines) {
            EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "\n" << out;
        }
    }

    bool passwordRequested = false;
};

TEST_F(KvxInfoTest, FreshContainerReportsEveryFactAndNoDamage) {
    // A file of exactly kContainerHeaderSize has no chunks, so the length check is exact at
    // 1048576 + 0 x 27262976. A fresh header's backup map fails its checksum, yet the test expects
    // only a note about it, with no Problem line.
    const std::string path = Write(FreshContainerHeader(), kContainerHeaderSize);
    EXPECT_EQ(Run(path), kExitOk);
    ExpectLines({
        "File length: 1048576 bytes (1.00 MiB)\n",
        "Record: valid\n",
        "Layout: container file\n",
        "Volume size: 107374182400 bytes (100.00 GiB)\n",
        "Chunk size: 26 MiB\n",
        "Path: /home/ann/Projects\n",
        "Hint: first pet\n",
        "Primary chunk map: checksum good, 0 entries in use, consistent\n",
        "Backup chunk map: checksum bad,",
        "Chunk map in use: primary copy\n",
        "File length check: exact (1 MiB + 0 x 26 MiB = 1048576 bytes)\n",
        "Note: the backup chunk map still holds fill",
        "Summary: no damage found\n",
    });
    EXPECT_EQ(out.find("Problem:"), std::string::npos) << out;
    EXPECT_TRUE(err.empty()) << err;
}

TEST_F(KvxInfoTest, ContainerWithChunksChecksItsLength) {
    std::vector<uint8_t> header = FreshContainerHeader();
    // Entry 196 gets chunk 1 and entry 0 gets chunk 2, in both copies.
    AllocateChunks(header, {196, 0});
    // exact is the 1 MiB header plus two 26 MiB chunks: 1048576 + 54525952 = 55574528. One byte
    // short is damage. One extra chunk is only reported as longer, with kExitOk.
    const uint64_t exact = kFirstChunkOffset + 2 * kChunkBytes;
    const struct {
        uint64_t length;
        int status;
        const char* verdict;
    } cases[] = {
        {exact, kExitOk, "File length check: exact (1 MiB + 2 x 26 MiB = 55574528 bytes)\n"},
        {exact - 1, kExitDamaged, "File length check: shorter"},
        {exact + kChunkBytes, kExitOk, "File length check: longer"},
    };
    for (const auto& c : cases) {
        // Each case rewrites volume.kvx, truncating it first, so the lengths do not carry over
        // from one case to the next.
        EXPECT_EQ(Run(Write(header, c.length)), c.status) << c.length;
        ExpectLines({c.verdict, "Primary chunk map: checksum good, 2 entries in use, consistent\n",
                     "Backup chunk map: checksum good, 2 entries in use, consistent\n",
                     "Chunk map copies: identical\n"});
    }
}

TEST_F(KvxInfoTest, DamagedRecordIsToldApartAndMapsAreStillReported) {
    std::vector<uint8_t> header = FreshContainerHeader();
    // One flipped bit inside the record spoils its checksum. The maps after it are untouched and
    // still reported, but no field of the record is shown.
    header[kRecordOffset + 100] ^= 0x10;
    EXPECT_EQ(Run(Write(header, kContainerHeaderSize)), kExitNoValidRecord);
    ExpectLines({"Record: damaged (checksum wrong)\n", "Layout: unknown",
                 "Primary chunk map: checksum good, 0 entries in use, consistent\n",
                 "File length check: not possible",
                 "Summary: the volume information record is damaged\n"});
    EXPECT_EQ(out.find("Path:"), std::string::npos) << "no fields from a damaged record";
}

TEST_F(KvxInfoTest, MissingMagicIsNoRecord) {
    std::vector<uint8_t> header = FreshContainerHeader();
    // Zeroing the record's first four bytes makes the record read as absent rather than damaged,
    // and the status line and summary tell these two cases apart.
    std::memset(header.data() + kRecordOffset, 0, 4);
    EXPECT_EQ(Run(Write(header, kContainerHeaderSize)), kExitNoValidRecord);
    ExpectLines({"Record: none (magic number missing", "Summary: no volume information record\n"});
}

TEST_F(KvxInfoTest, DamagedPrimaryMapFallsBackToTheBackupCopy) {
    std::vector<uint8_t> header = FreshContainerHeader();
    // Entry 7 gets chunk 1 in both copies, so one chunk of file length is exact for whichever copy
    // is used.
    AllocateChunks(header, {7});
    // The flip comes after sealing and is not resealed, so the primary's checksum is bad while the
    // backup's stays good.
    header[kPrimaryMapOffset + 14] ^= 0x01;  // entry 7
    EXPECT_EQ(Run(Write(header, kFirstChunkOffset + kChunkBytes)), kExitDamaged);
    ExpectLines({"Primary chunk map: checksum bad,", "Backup chunk map: checksum good, 1 entries",
                 "Chunk map copies: differ\n", "Chunk map in use: backup copy\n",
                 "File length check: exact", "Problem: the primary chunk map is damaged",
                 "Summary: damage found\n"});
}

TEST_F(KvxInfoTest, DamagedPrimaryMapOfAFreshContainerCannotBeMounted) {
    std::vector<uint8_t> header = FreshContainerHeader();
    // A fresh container's backup already fails its checksum. Spoiling the primary as well leaves
    // no usable copy, and without a map there is no length to check.
    header[kPrimaryMapOffset] = 0xFF;
    EXPECT_EQ(Run(Write(header, kContainerHeaderSize)), kExitDamaged);
    ExpectLines({"Chunk map in use: none\n", "File length check: not possible",
                 "Problem: neither copy of the chunk map has a good checksum"});
}

// Two chunks allocated, then entry 4 given chunk 1 too (two ranges in one chunk), the
// checksum sealed again: in the primary copy, or in both.
std::vector<uint8_t> HeaderWithInconsistentMap(bool bothCopies) {
    std::vector<uint8_t> header = FreshContainerHeader();
    // Entries 3 and 4 get chunks 1 and 2 in both copies.
    AllocateChunks(header, {3, 4});
    CHUNK_MAP map;
    std::memcpy(&map, header.data() + kPrimaryMapOffset, sizeof(map));
    // Entry 4 is pointed at chunk 1 too, and the map is then resealed. Its checksum is good even
    // though two entries now share one chunk.
    map.Entries[4] = 1;
    SealChunkMap(map);
    std::memcpy(header.data() + kPrimaryMapOffset, &map, sizeof(map));
    // When bothCopies is false, the backup keeps the sound map with distinct chunks.
    if (bothCopies) std::memcpy(header.data() + kBackupMapOffset, &map, sizeof(map));
    return header;
}

TEST_F(KvxInfoTest, InconsistentMapIsDamageEvenWithGoodChecksums) {
    const std::vector<uint8_t> header = HeaderWithInconsistentMap(true);
    // Both copies are inconsistent, so neither is used even though both checksums pass.
    EXPECT_EQ(Run(Write(header, kFirstChunkOffset + 2 * kChunkBytes)), kExitDamaged);
    ExpectLines({"Primary chunk map: checksum good, 2 entries in use, inconsistent\n",
                 "Chunk map in use: none\n",
                 "Problem: no copy of the chunk map is usable: a copy with a good checksum is inconsistent"});
}

// Chosen as the driver chooses: an inconsistent primary gives way to a usable backup.
TEST_F(KvxInfoTest, InconsistentPrimaryWithAGoodChecksumGivesWayToTheBackup) {
    const std::vector<uint8_t> header = HeaderWithInconsistentMap(false);
    // The primary's checksum is good, but the check reaches further: it is rejected as
    // inconsistent, and the backup is used.
    EXPECT_EQ(Run(Write(header, kFirstChunkOffset + 2 * kChunkBytes)), kExitDamaged);
    ExpectLines({"Chunk map in use: backup copy\n",
                 "Problem: the primary chunk map is damaged (inconsistent); the volume is mounted from the backup"});
}

// The host writes the primary copy first; killed before the backup write, it leaves a
// backup one allocation behind. That is normal and the next mount mends it.
TEST_F(KvxInfoTest, BackupOneAllocationBehindIsANoteNotDamage) {
    std::vector<uint8_t> header = FreshContainerHeader();
    AllocateChunks(header, {3});
    // This header, holding chunk 1 for entry 3, is kept so its backup copy can be put back later.
    const std::vector<uint8_t> before = header;
    AllocateChunks(header, {9, 10});
    // The primary now counts 3 chunks while the restored backup counts 1, which is the 2 behind
    // that the note names. The file holds 3 chunks to match the primary.
    std::memcpy(header.data() + kBackupMapOffset, before.data() + kBackupMapOffset, sizeof(CHUNK_MAP));
    EXPECT_EQ(Run(Write(header, kFirstChunkOffset + 3 * kChunkBytes)), kExitOk);
    ExpectLines({"Chunk map in use: primary copy\n", "Chunk map copies: differ\n",
                 "Note: the backup chunk map is 2 chunk(s) behind the primary",
                 "the next writable mount brings the backup up to date", "Summary: no damage found\n"});
    EXPECT_EQ(out.find("Problem:"), std::string::npos) << out;
}

TEST_F(KvxInfoTest, SizesTheDriverRefusesAndEntriesBeyondTheVolumeAreDamage) {
    const struct {
        uint64_t volumeSize;
        // kChunkMapEntries stands for no allocation, because the loop below only allocates when
        // c.entry is below it.
        uint32_t entry;  // allocated map entry, or none
        const char* problem;
    } cases[] = {
        {0, kChunkMapEntries, "Problem: the record's volume size is not a positive multiple of 512 bytes"},
        {513, kChunkMapEntries, "Problem: the record's volume size is not a positive multiple of 512 bytes"},
        {kVolumeSize, kVolumeSize / kChunkBytes + 1, "Problem: the chunk map in use has an entry for a range at or beyond"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volumeSize);
        // Each case builds its own header, with an empty hint, because the volume size differs
        // from case to case.
        std::vector<uint8_t> header =
            BuildContainerHeader(KeyOf(kPassword), c.volumeSize, kChunkSize, u"/home/ann/Projects", 1, u"");
        ASSERT_EQ(header.size(), kContainerHeaderSize);
        uint64_t length = kContainerHeaderSize;
        if (c.entry < kChunkMapEntries) {
            AllocateChunks(header, {c.entry});
            length += kChunkBytes;
        }
        EXPECT_EQ(Run(Write(header, length)), kExitDamaged);
        ExpectLines({c.problem, "Summary: damage found\n"});
    }
    // The last entry the volume uses is no damage.
    std::vector<uint8_t> header = FreshContainerHeader();
    // (kVolumeSize - 1) / kChunkBytes is 3938. Its range starts at 107361599488 bytes, inside the
    // volume, although the chunk runs past the volume's end.
    AllocateChunks(header, {static_cast<uint32_t>((kVolumeSize - 1) / kChunkBytes)});
    EXPECT_EQ(Run(Write(header, kFirstChunkOffset + kChunkBytes)), kExitOk) << out;
}

TEST_F(KvxInfoTest, ContainerShorterThanItsHeaderHasNoMaps) {
    // Only 524288 bytes, half the header, are written. The record is still read, but the maps are
    // reported as not present.
    const std::string path = Write(FreshContainerHeader(), 512 * 1024);
    EXPECT_EQ(Run(path), kExitDamaged);
    ExpectLines({"Record: valid\n", "Chunk maps: not present",
                 "Problem: the file is shorter than the 1 MiB header"});
}

TEST_F(KvxInfoTest, DeviceImageIsReadWithTheDeviceLayout) {
    const uint64_t deviceLength = 4 * kMiB;
    const std::vector<uint8_t> header = BuildDeviceHeader(
        KeyOf(kPassword), deviceLength, u"\\Device\\Harddisk1\\Partition2", 1, u"");
    EXPECT_EQ(Run(Write(header, deviceLength, "disk.img")), kExitOk);
    ExpectLines({"Layout: encrypted device", "Device length: 4194304 bytes",
                 "Volume size: 4128768 bytes", "Chunk size: 0",
                 "Path: \\Device\\Harddisk1\\Partition2\n", "Hint: (none)\n",
                 "Summary: no damage found\n"});
    EXPECT_EQ(out.find("chunk map:"), std::string::npos) << "a device has no chunk map";

    // Growing the image by 1 MiB makes its length disagree with the device length recorded when
    // the header was built.
    EXPECT_EQ(Run(Write(header, deviceLength + kMiB, "grown.img")), kExitDamaged);
    ExpectLines({"Problem: the device length differs from the one in the record"});
}

TEST_F(KvxInfoTest, HintIsShownOnlyWithItsFlagAndNeverAsRawControlCharacters) {
    EXPECT_EQ(Run(Write(FreshContainerHeader(u"x\x1B[2Jy"), kContainerHeaderSize)), kExitOk);
    ExpectLines({"Hint: x\\u001B[2Jy\n"});
    EXPECT_EQ(out.find('\x1B'), std::string::npos);

    // With hint flag 0, the stored hint text is withheld entirely and never printed.
    EXPECT_EQ(Run(Write(FreshContainerHeader(u"secret place", 0), kContainerHeaderSize)), kExitOk);
    ExpectLines({"Hint: (not shown: hint flag is 0)\n"});
    EXPECT_EQ(out.find("secret place"), std::string::npos);
}

TEST_F(KvxInfoTest, UnusableFilesGiveOneErrorLineAndNoReport) {
    // An empty header resized to 1000 bytes is all zeros.
    const std::string shortFile = Write({}, 1000, "short.kvx");
    // A file exactly kDeviceHeaderSize long is also named as too short.
    const std::string headerOnly = Write({}, kDeviceHeaderSize, "header-only.img");
    fs::create_directory(dir.path() / "folder.kvx");
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {shortFile, "too short (1000 bytes)"},
        {headerOnly, "too short (65536 bytes)"},
        {(dir.path() / "absent.kvx").string(), "No such file or directory"},
        {(dir.path() / "folder.kvx").string(), "is a directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.path), kExitUnreadable) << c.path;
        EXPECT_TRUE(out.empty()) << out;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        // The first newline being the last character shows that err is a single line ending in one
        // newline.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    }
}

TEST_F(KvxInfoTest, PasswordCheckTellsEveryOutcome) {
    const std::string path = Write(FreshContainerHeader(), kContainerHeaderSize);
    // At 32 bytes the password is refused as too long. The strong kind accepts a 40-byte password
    // below.
    const std::string tooLong(32, 'x');
    const struct {
        const char* typed;
        int status;
        const char* answer;
    } cases[] = {
        {kPassword, kExitOk, "Password: matches\n"},
        {"  open sesame  ", kExitOk, "Password: matches\n"},
        {"open sesamE", kExitWrongPassword, "Password: does not match\n"},
        {"   ", kExitWrongPassword, "Password: refused: empty"},
        {tooLong.c_str(), kExitWrongPassword, "Password: refused: 32 bytes or more"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(path, c.typed), c.status) << c.typed;
        ExpectLines({c.answer});
        // The check runs on every case, including the matching ones.
        EXPECT_EQ(out.find("sesame"), std::string::npos) << "the password is never printed";
    }
}

// A container made on a Chinese Windows system holds the GBK bytes of its password; the
// same password typed here (UTF-8) matches once converted.
TEST_F(KvxInfoTest, APasswordIsCheckedInTheEncodingAsked) {
    const std::string gbk = "\xD6\xD0\xCE\xC4\xC3\xDC\xC2\xEB";  // "中文密码"
    // The key is made from these raw bytes, so only a typed password converted to the very same
    // bytes can match.
    const std::string path = Write(BuildContainerHeader(KeyOf(gbk), kVolumeSize, kChunkSize, u"D:\\Data", 1, u""),
                                   kContainerHeaderSize);
    // The C.UTF-8 locale makes the typed text read as UTF-8 for the duration of the test, before
    // it is converted.
    ScopedEnvironment locale("LC_ALL", "C.UTF-8");
    const char* typed = "中文密码";
    EXPECT_EQ(Run(path, typed, PasswordCodePage::Named("GBK")), kExitOk);
    ExpectLines({"Password: matches\n"});
    // Without an encoding, the UTF-8 bytes are hashed as they are; with BIG5 they convert to other
    // bytes. Both miss.
    EXPECT_EQ(Run(path, typed), kExitWrongPassword);
    EXPECT_EQ(Run(path, typed, PasswordCodePage::Named("BIG5")), kExitWrongPassword);
}

TEST_F(KvxInfoTest, PasswordIsNotAskedForWithoutAValidRecord) {
    std::vector<uint8_t> header = FreshContainerHeader();
    // Spoiling the record means the reader must not be called, even though a password was given.
    header[kRecordOffset + 724] ^= 0xFF;
    EXPECT_EQ(Run(Write(header, kContainerHeaderSize), kPassword), kExitNoValidRecord);
    EXPECT_FALSE(passwordRequested);
    ExpectLines({"Password: not checked (no valid record)\n"});
}

TEST_F(KvxInfoTest, WrongPasswordOutranksDamage) {
    std::vector<uint8_t> header = FreshContainerHeader();
    header[kPrimaryMapOffset] = 0xFF;
    const std::string path = Write(header, kContainerHeaderSize);
    // The maps are damaged and the password is wrong: the wrong-password status is the one
    // returned.
    EXPECT_EQ(Run(path, "wrong"), kExitWrongPassword);
    EXPECT_EQ(Run(path, kPassword), kExitDamaged);
}

TEST(KvxInfoArgumentsTest, AcceptsOneFileAndTheKnownOptions) {
    const struct {
        std::vector<std::string> arguments;
        bool ok;
        std::string path;
        bool checkPassword;
    } cases[] = {
        {{"a.kvx"}, true, "a.kvx", false},
        {{"--check-password", "a.kvx"}, true, "a.kvx", true},
        {{"a.kvx", "--check-password"}, true, "a.kvx", true},
        {{"--", "--check-password"}, true, "--check-password", false},
        {{}, false, "", false},
        {{"a.kvx", "b.kvx"}, false, "", false},
        {{"--write", "a.kvx"}, false, "", false},
        {{"a.kvx", "--check-password", "--password-encoding", "GBK"}, true, "a.kvx", true},
        {{"a.kvx", "--password-encoding", "GBK"}, false, "", false},  // nothing to convert
        {{"a.kvx", "--check-password", "--password-encoding", "NO-SUCH"}, false, "", false},
        {{"a.kvx", "--check-password", "--password-encoding", ""}, false, "", false},
        {{"a.kvx", "--check-password", "--password-encoding"}, false, "", false},
    };
    for (const auto& c : cases) {
        KvxInfoOptions options;
        std::string error;
        ASSERT_EQ(ParseKvxInfoArguments(c.arguments, &options, &error), c.ok)
            << testing::PrintToString(c.arguments);
        if (c.ok) {
            EXPECT_EQ(options.Path, c.path);
            EXPECT_EQ(options.CheckPassword, c.checkPassword);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(TerminalUtf8Test, EncodesUtf16AndEscapesWhatCouldDriveATerminal) {
    EXPECT_EQ(TerminalUtf8(u"C:\\Users\\\u5F20"), "C:\\Users\\\xE5\xBC\xA0");
    EXPECT_EQ(TerminalUtf8(u"\U0001F511"), "\xF0\x9F\x94\x91");
    EXPECT_EQ(TerminalUtf8(std::u16string(1, char16_t{0xD800}) + u"a"), "\xEF\xBF\xBD" "a");
    EXPECT_EQ(TerminalUtf8(u"a\nb\x7F\x9B"), "a\\u000Ab\\u007F\\u009B");
}

// The real program, as a user runs it, with the password on standard input.
class KvxInfoProgramTest : public KvxInfoTest {
protected:
    // Writes input to a file and runs the program through the shell, with stdin, stdout and stderr
    // redirected to files in the temporary directory, then loads out and err from those files.
    int RunProgram(const std::string& arguments, const std::string& input) {
        const fs::path inputFile = dir.path() / "stdin";
        std::ofstream(inputFile, std::ios::binary) << input;
        // Single quotes around each path keep the shell from splitting it.
        const std::string command = std::string(KVXINFO_PATH) + " " + arguments + " < '" +
                                    inputFile.string() + "' > '" + (dir.path() / "out").string() +
                                    "' 2> '" + (dir.path() / "err").string() + "'";
        const int status = std::system(command.c_str());
        std::ifstream outFile(dir.path() / "out");
        out.assign(std::istreambuf_iterator<char>(outFile), {});
        std::ifstream errFile(dir.path() / "err");
        err.assign(std::istreambuf_iterator<char>(errFile), {});
        // A run ended by a signal returns -1, which matches no exit constant.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(KvxInfoProgramTest, ChecksAPasswordLineFromStandardInput) {
    const std::string path = Write(FreshContainerHeader(), kContainerHeaderSize);
    const std::string quoted = "'" + path + "'";
    // A trailing newline, CRLF or no line end all match.
    EXPECT_EQ(RunProgram(quoted + " --check-password", "open sesame\n"), kExitOk);
    ExpectLines({"Record: valid\n", "Password: matches\n"});
    EXPECT_EQ(RunProgram("--check-password " + quoted, "open sesame\r\n"), kExitOk);
    EXPECT_EQ(RunProgram("--check-password " + quoted, "open sesame"), kExitOk);
    // Only the first line is read, so the right password on the second line is ignored.
    EXPECT_EQ(RunProgram(quoted + " --check-password", "open says me\nopen sesame\n"),
              kExitWrongPassword);
    ExpectLines({"Password: does not match\n"});
    EXPECT_EQ(out.find("says"), std::string::npos);
}

TEST_F(KvxInfoProgramTest, CommandLineErrorsAndHelp) {
    EXPECT_EQ(RunProgram("", ""), kExitUsage);
    EXPECT_NE(err.find("no FILE given"), std::string::npos) << err;
    EXPECT_EQ(RunProgram("--frobnicate x.kvx", ""), kExitUsage);
    EXPECT_EQ(RunProgram("--help", ""), kExitOk);
    ExpectLines({"Usage: kvxinfo FILE [--check-password [--password-encoding NAME]]", "Exit status"});
}

}  // namespace

// Strong volumes: the kind and each key slot's parameters are reported, never key
// material; a password is checked against the key slots.
class KvxInfoStrongTest : public KvxInfoTest {
protected:
    std::vector<uint8_t> StrongHeader(bool container) {
        MASTER_KEY master;
        // 256 KiB of memory, 2 passes and 1 lane, as the expected "Key slot 0" line shows.
        const KdfParameters small{256, 2, 1};
        // master receives the generated key; these tests do not use it.
        return container ? BuildStrongContainerHeader("strong pass", small, kVolumeSize, kChunkSize,
                                                      u"/home/ann/Projects", 1, u"first pet", DefaultHeaderKey(), &master)
                         : BuildStrongDeviceHeader("strong pass", small, kDeviceHeaderSize + kMiB, u"\\Device\\Harddisk1\\Partition1", 1,
                                                   u"", DefaultHeaderKey(), &master);
    }
};

TEST_F(KvxInfoStrongTest, BothKindsAreNamedAndTheSlotsDescribed) {
    EXPECT_EQ(Run(Write(FreshContainerHeader(), kContainerHeaderSize, "compatible.kvx")), kExitOk);
    ExpectLines({"Kind: compatible"});

    const std::vector<uint8_t> header = StrongHeader(true);
    EXPECT_EQ(Run(Write(header, kContainerHeaderSize, "strong.kvx")), kExitOk);
    ExpectLines({"Record: valid\n", "Kind: strong", "Layout: container file\n", "Hint: first pet\n",
                 "Key slot 0: active, Argon2id (version 0x13), 0 MiB (256 KiB), 2 passes, 1 lanes",
                 "Key slot 1: empty\n", "Key slot 3: empty\n", "Summary: no damage found\n"});
    // Neither the wrapped key nor the salt appears in any form.
    const KEY_SLOT slot = LoadKeySlots(header.data())[0];
    EXPECT_EQ(out.find(ToHexText(slot.Salt, 4)), std::string::npos);
    EXPECT_EQ(out.find(ToHexText(slot.WrappedKey, 4)), std::string::npos);

    EXPECT_EQ(Run(Write(StrongHeader(false), kDeviceHeaderSize + kMiB, "strong.img")), kExitOk);
    ExpectLines({"Kind: strong", "Layout: encrypted device", "Key slot 0: active"});
}

TEST_F(KvxInfoStrongTest, PasswordIsCheckedAgainstTheKeySlots) {
    const std::string path = Write(StrongHeader(true), kContainerHeaderSize);
    // Spaces are trimmed for this kind too, and the slot that opened is named.
    EXPECT_EQ(Run(path, "  strong pass "), kExitOk);
    ExpectLines({"Password: matches (key slot 0)\n"});
    EXPECT_EQ(Run(path, "strong pasS"), kExitWrongPassword);
    ExpectLines({"Password: does not match (no key slot opens with it)\n"});
    const std::string long40(40, 'x');  // too long for the compatible kind, fine for this one
    EXPECT_EQ(Run(path, long40.c_str()), kExitWrongPassword);
    ExpectLines({"Password: does not match"});
}

TEST_F(KvxInfoStrongTest, NoActiveSlotIsDamage) {
    std::vector<uint8_t> header = StrongHeader(true);
    // Zeroing slot 0's whole area leaves no active slot, in a header that had one.
    std::memset(header.data() + kKeySlotAreaOffset, 0, kKeySlotSize);
    EXPECT_EQ(Run(Write(header, kContainerHeaderSize)), kExitDamaged);
    ExpectLines({"Problem: no key slot is active"});
}
