// nimbrelctl in-process: its command line, the containers it creates, the checks it
// makes before asking the driver anything, and the exact requests it sends, against
// a stand-in control device on a real socket.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "formats/chunk_map.h"
#include "formats/header.h"
#include "formats/key_slots.h"
#include "formats/layout.h"
#include "formats/mount_request.h"
#include "formats/text_field.h"
#include "formats/volume_info_record.h"
#include "tests/tools/fake_nimbrel_driver.h"
#include "tools/common/utf_text.h"
#include "tools/nimbrelctl/container_paths.h"
#include "tools/nimbrelctl/loop_link.h"
#include "tools/nimbrelctl/nimbrelctl_app.h"
#include "tools/nimbrelctl/volume_line.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "correct horse";
// 256 MiB is 268435456 bytes, the size that list reports for containers made by Create.
constexpr uint64_t kVolumeSize = 256 * kMiB;

// A private directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/nimbrelctl_test_XXXXXX";
        const char* made = mkdtemp(pattern);
        // canonical resolves any symbolic link in the temporary path, so the absolute paths the
        // tool records match the ones PathIn builds.
        path_ = made != nullptr ? fs::canonical(made) : fs::path();
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    // A file that cannot be opened yields an empty vector.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The paths of these tests are ASCII.
std::u16string Ascii16(const std::string& text) { return {text.begin(), text.end()}; }

PASSWORD_KEY KeyOf(std::string_view password) {
    // If the password is refused, the expectation fails and the zeroed key is returned.
    PASSWORD_KEY key{};
    EXPECT_EQ(MakePasswordKey(password, &key), PasswordKeyResult::Ok);
    return key;
}

class NimbrelCtlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With an empty path, root would be the relative path "root" in the current directory, so
        // the fixture stops at once instead.
        ASSERT_FALSE(dir.path().empty());
        // root is passed as --root to every command. The stale-socket test places nimbrel.sock
        // there, and the fake driver serves there.
        root = (dir.path() / "root").string();
        fs::create_directory(root);
    }

    // Runs nimbrelctl in-process with --root set; each prompt takes the next typed line.
    int Run(std::vector<std::string> arguments, std::vector<std::string> typed = {}) {
        // --root goes first, so it applies whatever command follows.
        arguments.insert(arguments.begin(), {"--root", root});
        promptsAsked.clear();
        errBeforePrompt.clear();
        std::deque<std::string> lines(typed.begin(), typed.end());
        NimbrelCtlOptions options;
        std::string error;
        // A parse failure returns kCtlUsage with the parser's message in err, and nothing runs.
        if (!ParseNimbrelCtlArguments(arguments, &options, &error)) {
            out.clear();
            err = error;
            return kCtlUsage;
        }
        std::ostringstream outStream;
        std::ostringstream errStream;
        // Each prompt records its text and a snapshot of err at that moment, then hands over the
        // next typed line.
        const PasswordPrompt reader = [&](std::string_view prompt, SecretLine* line) {
            promptsAsked.emplace_back(prompt);
            errBeforePrompt.push_back(errStream.str());
            // With no line left it reports failure, which tests use to stand for an unreadable
            // password or no terminal.
            if (lines.empty()) {
                return false;
            }
            for (const char c : lines.front()) {
                line->Append(c);
            }
            lines.pop_front();
            return true;
        };
        const int status = RunNimbrelCtl(options, reader, outStream, errStream);
        out = outStream.str();
        err = errStream.str();
        return status;
    }

    std::string PathIn(const std::string& name) const { return (dir.path() / name).string(); }

    int Create(const std::string& container, std::vector<std::string> extra = {},
               const std::string& password = kPassword) {
        // --password-stdin asks for the password once, so Create uses exactly one typed line.
        std::vector<std::string> arguments = {"create", container, "--size", "256M",
                                              "--password-stdin"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return Run(arguments, {password});
    }

    // The record of a container file, or a failed expectation.
    VOLUME_INFO_BODY RecordOf(const std::string& container) {
        const std::vector<uint8_t> bytes = ReadWholeFile(container);
        VOLUME_INFO_BODY body{};
        // kRecordEnd is the shortest file that holds the record. A shorter file fails the
        // expectation and a zeroed body is returned.
        EXPECT_GE(bytes.size(), kRecordEnd);
        if (bytes.size() >= kRecordEnd) {
            EXPECT_EQ(ReadVolumeInfoRecord(bytes.data(), &body), kVolumeInfoValid);
        }
        return body;
    }

    TempDir dir;
    std::string root;
    std::string out;
    std::string err;
    std::vector<std::string> promptsAsked;
    std::vector<std::string> errBeforePrompt;  // what err held when each prompt came
};

// --- command line -------------------------------------------------------------

TEST_F(NimbrelCtlTest, WrongCommandLinesAreUsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        const char* reason;
    };
    // Each case only needs its reason somewhere in the error. 1000 is not a multiple of 512; a
    // number beyond 64 bits is not a size; 2000T parses but is too large. Device numbers 0 and
    // 65536 are refused, and "-1" reads as an option.
    const Case cases[] = {
        {{}, "no command given"},
        {{"format", "x"}, "unknown command"},
        {{"create", "x.kvx"}, "create needs --size"},
        {{"create", "x.kvx", "--size", "1000"}, "multiple of 512"},
        {{"create", "x.kvx", "--size", "0"}, "multiple of 512"},
        {{"create", "x.kvx", "--size", "12Q"}, "not a size"},
        {{"create", "x.kvx", "--size", "99999999999999999999999"}, "not a size"},
        {{"create", "x.kvx", "--size", "2000T"}, "too large"},
        {{"create", "x.kvx", "--size", "1M", "--hint", std::string(65, 'h')}, "--hint is too long"},
        {{"create", "x.kvx", "--size", "1M", "--hint", "\xC3("}, "not valid UTF-8"},
        {{"create", "x.kvx", "--size", "1M", "--read-only"}, "does not apply to create"},
        {{"create", "--size", "1M"}, "needs an operand"},
        {{"create", "x.kvx", "--size", "1M", "--kind", "weak"}, "--kind is strong or compatible"},
        {{"create", "x.kvx", "--size", "1M", "--kdf-memory", "64"}, "belong to --kind strong"},
        {{"create", "x.kvx", "--size", "1M", "--kind", "strong", "--kdf-passes", "2"}, "needs --kdf-memory"},
        {{"create", "x.kvx", "--size", "1M", "--kind", "strong", "--kdf-memory", "32"}, "64 to 4096"},
        {{"create", "x.kvx", "--size", "1M", "--kind", "strong", "--kdf-memory", "64", "--kdf-passes", "0"}, "1 to 64"},
        {{"mount", "a.kvx", "--kind", "strong"}, "does not apply to mount"},
        {{"mount", "a.kvx", "b.kvx"}, "takes one operand"},
        {{"mount", "a.kvx", "--size", "1M"}, "does not apply to mount"},
        {{"mount", "a.kvx", "--password", "secret"}, "unknown option"},
        {{"mount", "a.kvx", "--read-only", "--read-only"}, "given twice"},
        {{"mount", "a.kvx", "--access-path"}, "needs a value"},
        {{"unmount"}, "needs an operand"},
        {{"unmount", "0"}, "not a volume device number"},
        {{"unmount", "65536"}, "not a volume device number"},
        {{"unmount", "-1"}, "unknown option"},
        {{"unmount", "1x"}, "not a volume device number"},
        {{"list", "extra"}, "takes no operand"},
        {{"list", "--read-only=yes"}, "unknown option"},
    };
    for (const Case& c : cases) {
        NimbrelCtlOptions options;
        std::string error;
        EXPECT_FALSE(ParseNimbrelCtlArguments(c.arguments, &options, &error))
            << testing::PrintToString(c.arguments);
        EXPECT_NE(error.find(c.reason), std::string::npos)
            << testing::PrintToString(c.arguments) << " gave: " << error;
    }
}

TEST_F(NimbrelCtlTest, OptionsMayComeAnywhereAndTakeTheirValues) {
    NimbrelCtlOptions options;
    std::string error;
    // "--size=4G" takes its value after "=" even before the command. The hint's value is taken
    // although it starts with "-", and "--" lets "-odd.kvx" be the container.
    ASSERT_TRUE(ParseNimbrelCtlArguments({"--size=4G", "create", "--root", "/r", "--hint",
                                          "-dash hint", "--", "-odd.kvx"},
                                         &options, &error))
        << error;
    EXPECT_EQ(options.Command, CtlCommand::Create);
    EXPECT_EQ(options.Root, "/r");
    // 4G is 4 x 1024 x kMiB = 4294967296 bytes.
    EXPECT_EQ(options.VolumeSize, 4 * 1024 * kMiB);
    EXPECT_EQ(options.Hint, "-dash hint");
    EXPECT_EQ(options.Container, "-odd.kvx");

    NimbrelCtlOptions unmount;
    ASSERT_TRUE(ParseNimbrelCtlArguments({"unmount", "65535"}, &unmount, &error)) << error;
    // 65535 is accepted, and 65536 was refused above.
    EXPECT_EQ(unmount.DeviceNumber, 65535);

    NimbrelCtlOptions help;
    // --help after a command still parses and sets ShowHelp.
    ASSERT_TRUE(ParseNimbrelCtlArguments({"mount", "--help"}, &help, &error));
    EXPECT_TRUE(help.ShowHelp);
    EXPECT_EQ(Run({"--help"}), kCtlOk);
    EXPECT_NE(out.find("Exit status"), std::string::npos);
}

TEST(ByteCountTest, ParsesDigitsAndBinarySuffixesAndRejectsOverflow) {
    struct Case {
        const char* text;
        bool valid;
        uint64_t bytes;
    };
    // Only upper-case binary suffixes are accepted. 18446744073709551615 is UINT64_MAX and one
    // more overflows. 16777216T is 2^24 x 2^40 = 2^64, also one past the largest value.
    const Case cases[] = {
        {"512", true, 512},
        {"64K", true, 64 * 1024},
        {"256M", true, 256 * kMiB},
        {"3G", true, uint64_t{3} << 30},
        {"2T", true, uint64_t{2} << 40},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"16777216T", false, 0},  // 2^64 bytes
        {"", false, 0},
        {"M", false, 0},
        {"1.5G", false, 0},
        {"+5", false, 0},
        {"5m", false, 0},
        {"5 M", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t bytes = 0;
        EXPECT_EQ(ParseByteCount(c.text, &bytes), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

TEST(ContainerPathsTest, FolderOfContainerDropsOnlyAKvxExtension) {
    struct Case {
        const char* container;
        const char* folder;
    };
    // The extension is matched regardless of case, and only a final .kvx is dropped. A name with
    // no stem before .kvx, or without .kvx, gives an empty folder.
    const Case cases[] = {
        {"/home/ann/Projects.kvx", "/home/ann/Projects"},
        {"/home/ann/Projects.KVX", "/home/ann/Projects"},
        {"/home/ann/archive.tar.kvx", "/home/ann/archive.tar"},
        {"/home/ann/Projects.img", ""},
        {"/home/ann/kvx", ""},
        {"/home/ann/.kvx", ""},
        {"/.kvx", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FolderOfContainer(c.container), c.folder) << c.container;
    }
}

TEST(ContainerPathsTest, FieldTextRefusesWhatAFieldCannotHold) {
    std::u16string field;
    std::string error;
    ASSERT_TRUE(PathFieldText("/data/a.kvx", kDosDevicesPrefix, &field, &error));
    // The prefix goes in front of the path unchanged, forward slashes and all.
    EXPECT_EQ(field, u"\\??\\/data/a.kvx");
    // 251 characters and the prefix fill the 255 a field holds; one more does not fit.
    const std::string longest = "/" + std::string(250, 'x');
    EXPECT_TRUE(PathFieldText(longest, kDosDevicesPrefix, &field, &error));
    EXPECT_FALSE(PathFieldText(longest + "x", kDosDevicesPrefix, &field, &error));
    EXPECT_NE(error.find("too long"), std::string::npos);
    // Characters, not bytes, count: 255 two-byte characters fit an access path.
    std::string wide;
    // 255 two-byte UTF-8 sequences are 510 bytes but 255 UTF-16 units. With an empty prefix they
    // exactly fill the field.
    for (int i = 0; i < 255; ++i) {
        wide += "\xC3\xA9";
    }
    EXPECT_TRUE(PathFieldText(wide, u"", &field, &error));
    // Invalid UTF-8 in a path is refused rather than replaced.
    EXPECT_FALSE(PathFieldText("/bad\xFF", u"", &field, &error));
}

TEST(Utf16FromUtf8Test, AcceptsWellFormedTextAndRefusesEverythingElse) {
    std::u16string text;
    // The input mixes one-, two-, three- and four-byte sequences; the four-byte one becomes a
    // surrogate pair.
    ASSERT_TRUE(Utf16FromUtf8("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x94\x91", &text));
    EXPECT_EQ(text, u"a\u00E9\u4E2D\U0001F511");
    const char* malformed[] = {
        "\x80",              // lone continuation byte
        "\xC3",              // cut off
        "\xE4\xB8",          // cut off
        "\xC0\xAF",          // overlong '/'
        "\xE0\x80\xAF",      // overlong '/'
        "\xED\xA0\x80",      // an encoded surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xFF",
    };
    for (const char* bytes : malformed) {
        EXPECT_FALSE(Utf16FromUtf8(bytes, &text)) << testing::PrintToString(std::string(bytes));
    }
    // The bytes are well-formed, but the view's length of 3 keeps the NUL inside it, and an
    // embedded NUL is refused.
    EXPECT_FALSE(Utf16FromUtf8(std::string_view("a\0b", 3), &text));
}

// --- create -------------------------------------------------------------------

TEST_F(NimbrelCtlTest, CreateWritesAPrivateOneMebibyteHeaderForTheFolderBesideIt) {
    const std::string container = PathIn("Projects.kvx");
    ASSERT_EQ(Create(container, {"--hint", "first pet"}), kCtlOk) << err;
    // Both the container and the record's path come from the container argument; only the password
    // is read.
    EXPECT_EQ(promptsAsked.size(), 1u);  // --password-stdin: one line, no confirmation

    struct stat status {};
    ASSERT_EQ(stat(container.c_str(), &status), 0);
    // Only the permission bits are compared: read and write for the owner alone.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const std::vector<uint8_t> bytes = ReadWholeFile(container);
    // The new container is just the header; no chunk is allocated yet.
    ASSERT_EQ(bytes.size(), kContainerHeaderSize);
    CHUNK_MAP primary;
    std::memcpy(&primary, bytes.data() + kPrimaryMapOffset, sizeof(primary));
    EXPECT_EQ(CountAllocatedChunks(primary), 0);
    const uint32_t checksum = primary.Checksum;  // a packed field: copied, not referenced
    EXPECT_EQ(checksum, kEmptyChunkMapChecksum);

    const VOLUME_INFO_BODY body = RecordOf(container);
    EXPECT_EQ(body.VolumeSize, kVolumeSize);
    EXPECT_EQ(body.ChunkSize, ChooseChunkSize(kVolumeSize));
    // The record's path is the folder beside the container, whose name is the container's without
    // .kvx.
    EXPECT_EQ(LoadTextField(body.Path), Ascii16(PathIn("Projects")));
    EXPECT_EQ(body.HintFlag, 1);
    EXPECT_EQ(LoadTextField(body.Hint), u"first pet");
    EXPECT_TRUE(CheckPassword(body, KeyOf(kPassword)));
    // The stored check accepts the password and rejects one that differs in its last letter.
    EXPECT_FALSE(CheckPassword(body, KeyOf("correct horsf")));
    EXPECT_EQ(out.find(kPassword), std::string::npos);
    EXPECT_EQ(err.find(kPassword), std::string::npos);
}

TEST_F(NimbrelCtlTest, CreateNeverOverwritesAnExistingFile) {
    const std::string container = PathIn("keep.kvx");
    ASSERT_EQ(Create(container), kCtlOk) << err;
    const std::vector<uint8_t> before = ReadWholeFile(container);

    // The existence check happens before any prompt, and the file's bytes stay as they were.
    EXPECT_EQ(Create(container, {}, "another password"), kCtlFailed);
    EXPECT_NE(err.find("already exists"), std::string::npos) << err;
    EXPECT_TRUE(promptsAsked.empty());  // refused before any password is asked
    EXPECT_EQ(ReadWholeFile(container), before);

    // Nor a symbolic link's target, even a dangling one.
    const std::string link = PathIn("link.kvx");
    // The link points at a name that does not exist. Create refuses rather than following it, so
    // no target file appears.
    ASSERT_EQ(symlink(PathIn("target.kvx").c_str(), link.c_str()), 0);
    EXPECT_EQ(Create(link), kCtlFailed);
    EXPECT_FALSE(fs::exists(PathIn("target.kvx")));
}

TEST_F(NimbrelCtlTest, CreateOnATerminalAsksTwiceAndRefusesDifferentPasswords) {
    const std::string container = PathIn("typed.kvx");
    // Without --password-stdin the password is asked twice. A difference in one letter fails, and
    // no file is left.
    EXPECT_EQ(Run({"create", container, "--size", "64M"}, {kPassword, "correct horsE"}),
              kCtlFailed);
    EXPECT_EQ(promptsAsked, (std::vector<std::string>{"Password: ", "Repeat password: "}));
    EXPECT_NE(err.find("differ"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(container));

    ASSERT_EQ(Run({"create", container, "--size", "64M"}, {kPassword, kPassword}), kCtlOk) << err;
    EXPECT_TRUE(CheckPassword(RecordOf(container), KeyOf(kPassword)));
}

TEST_F(NimbrelCtlTest, CreateRefusesWhatWouldMakeAnUnusableContainer) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> typed;
        int status;
        const char* reason;
    };
    // A password of spaces is empty after trimming, and 32 bytes is too long. With no line, the
    // error says the password cannot be read, or names the terminal without --password-stdin. A
    // .img name gives no folder, so it is a usage error until --access-path is given. A missing
    // parent folder, and a folder path too long for its field, also fail.
    const Case cases[] = {
        {{"create", PathIn("a.kvx"), "--size", "1M", "--password-stdin"}, {"   "}, kCtlFailed,
         "empty"},
        {{"create", PathIn("a.kvx"), "--size", "1M", "--password-stdin"},
         {std::string(32, 'p')}, kCtlFailed, "too long"},
        {{"create", PathIn("a.kvx"), "--size", "1M", "--password-stdin"}, {}, kCtlFailed,
         "cannot read the password"},
        {{"create", PathIn("a.kvx"), "--size", "1M"}, {}, kCtlFailed, "terminal"},
        {{"create", PathIn("a.img"), "--size", "1M", "--password-stdin"}, {kPassword}, kCtlUsage,
         "--access-path"},
        {{"create", PathIn("missing/a.kvx"), "--size", "1M", "--password-stdin"}, {kPassword},
         kCtlFailed, "missing"},
        {{"create", PathIn(std::string(240, 'n') + ".kvx"), "--size", "1M", "--password-stdin"},
         {kPassword}, kCtlFailed, "too long"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.arguments, c.typed), c.status) << testing::PrintToString(c.arguments);
        EXPECT_NE(err.find(c.reason), std::string::npos)
            << testing::PrintToString(c.arguments) << " gave: " << err;
    }
    // After every refusal, nothing is left behind: root stays empty and the temporary directory
    // holds only root.
    EXPECT_TRUE(fs::is_empty(dir.path() / "root"));
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "root") << "left behind: " << entry.path();
    }
}

TEST_F(NimbrelCtlTest, CreateRecordsTheAccessPathAsAnAbsoluteFolder) {
    const std::string container = PathIn("data.img");
    const fs::path previous = fs::current_path();
    // "mnt/../Work/" resolves against this directory and normalizes to the Work folder inside it.
    fs::current_path(dir.path());
    const int status = Create(container, {"--access-path", "mnt/../Work/"});
    // The working directory is restored before the ASSERT, because a failed ASSERT returns at once
    // and would otherwise leave it changed for later tests.
    fs::current_path(previous);
    ASSERT_EQ(status, kCtlOk) << err;
    EXPECT_EQ(LoadTextField(RecordOf(container).Path), Ascii16(PathIn("Work")));
}

// --- checks before the driver ----------------------------------------------------

TEST_F(NimbrelCtlTest, MountTellsWhatIsWrongWithAFileBeforeAskingAnything) {
    // A valid header, with chunk size 1 and no hint, is the base for the damaged and short cases.
    const std::vector<uint8_t> valid =
        BuildContainerHeader(KeyOf(kPassword), kVolumeSize, 1, u"/x", 0, nullptr);
    std::vector<uint8_t> damaged = valid;
    // One flipped bit in the record makes the record damaged.
    damaged[kRecordOffset + 100] ^= 0x01;
    const std::vector<uint8_t> device =
        BuildDeviceHeader(KeyOf(kPassword), 8 * kMiB, u"\\Device\\Harddisk1\\Partition1", 0,
                          nullptr);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    // A file of zeros has no record, a device header is refused by mount, and a copy one byte
    // short of kRecordEnd is too short.
    const Case cases[] = {
        {"zeros.kvx", std::vector<uint8_t>(kContainerHeaderSize, 0), "no volume information record"},
        {"damaged.kvx", damaged, "damaged"},
        {"device.img", device, "encrypted device"},
        {"short.kvx", std::vector<uint8_t>(valid.begin(), valid.begin() + kRecordEnd - 1),
         "too short"},
    };
    for (const Case& c : cases) {
        const std::string path = PathIn(c.name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()),
                   static_cast<std::streamsize>(c.bytes.size()));
        // No driver runs: the file is judged first, so the answer is 1, not 3.
        EXPECT_EQ(Run({"mount", path, "--password-stdin"}, {kPassword}), kCtlFailed) << c.name;
        EXPECT_NE(err.find(c.reason), std::string::npos) << c.name << " gave: " << err;
        // No prompt means the password is only asked for after the file has passed these checks.
        EXPECT_TRUE(promptsAsked.empty()) << c.name;
    }
    EXPECT_EQ(Run({"mount", PathIn("absent.kvx"), "--password-stdin"}, {kPassword}), kCtlFailed);
    // A directory given as the container fails with its own reason.
    EXPECT_EQ(Run({"mount", dir.path().string(), "--password-stdin"}, {kPassword}), kCtlFailed);
    EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
}

TEST_F(NimbrelCtlTest, EveryCommandSaysWhenTheDriverIsNotRunning) {
    const std::string container = PathIn("v.kvx");
    ASSERT_EQ(Create(container), kCtlOk) << err;
    // The container is valid, so the failure comes from the driver's absence, which is found
    // before the password is asked.
    EXPECT_EQ(Run({"mount", container, "--password-stdin"}, {kPassword}), kCtlDriverNotRunning);
    EXPECT_TRUE(promptsAsked.empty());
    EXPECT_NE(err.find("not running"), std::string::npos) << err;
    EXPECT_EQ(Run({"list"}), kCtlDriverNotRunning);
    EXPECT_EQ(Run({"unmount", "1"}), kCtlDriverNotRunning);
    // A socket file nobody listens on, left by a host that died, is the same as none.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = root + "/nimbrel.sock";
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(stale);
    EXPECT_EQ(Run({"list"}), kCtlDriverNotRunning);
}

// --- against the control device --------------------------------------------------

class NimbrelCtlDriverTest : public NimbrelCtlTest {
protected:
    void SetUp() override {
        NimbrelCtlTest::SetUp();
        // The fake driver serves under root before the container is created. Every test starts
        // with a running driver and a valid 256 MiB container whose hint is "first pet".
        ASSERT_TRUE(driver.Start(root));
        container = PathIn("Projects.kvx");
        ASSERT_EQ(Create(container, {"--hint", "first pet"}), kCtlOk) << err;
    }

    FakeNimbrelDriver driver;
    std::string container;
};

TEST_F(NimbrelCtlDriverTest, MountSendsTheRecordsGeometryTheKeyAndBothPathsAndNothingElse) {
    ASSERT_EQ(Run({"mount", container, "--access-path", PathIn("Projects"), "--password-stdin"},
                  {kPassword}),
              kCtlOk)
        << err;
    // The device number and loop device name come from the fake driver's answer.
    EXPECT_EQ(out, "device 1 loop /dev/loop41\n");
    // A writable mount sends 0 in its allocation, and --read-only sends 1.
    EXPECT_EQ(driver.AllocationInputs(), std::vector<uint16_t>{0});
    const std::vector<MOUNT_REQUEST> requests = driver.MountRequests();
    ASSERT_EQ(requests.size(), 1u);

    MOUNT_REQUEST expected;
    // The request starts all zero, so the memcmp over the whole structure also checks padding and
    // the unused ends of the path fields.
    std::memset(&expected, 0, sizeof(expected));
    expected.DeviceNumber = 1;
    expected.Volume.ChunkSize = ChooseChunkSize(kVolumeSize);
    expected.Volume.VolumeSize = static_cast<int64_t>(kVolumeSize);
    const PASSWORD_KEY key = KeyOf(kPassword);
    std::memcpy(expected.Volume.Key, key.Bytes, sizeof(key.Bytes));
    const std::string backing = "\\??\\" + container;
    const std::string access = PathIn("Projects");
    std::copy(backing.begin(), backing.end(), expected.Volume.BackingPath);
    std::copy(access.begin(), access.end(), expected.Volume.AccessPath);
    EXPECT_EQ(std::memcmp(&requests[0], &expected, sizeof(expected)), 0);
}

// A strong container: its record and slot written by create, and mount sending the kind
// and the master key its slot opens with, both halves; a wrong password sends nothing.
TEST_F(NimbrelCtlDriverTest, StrongContainerIsCreatedAndMountedWithItsMasterKey) {
    const std::string strong = PathIn("Strong.kvx");
    ASSERT_EQ(Create(strong, {"--kind", "strong", "--kdf-memory", "64", "--kdf-passes", "1"}), kCtlOk) << err;
    std::vector<uint8_t> header(kContainerHeaderSize);
    std::ifstream(strong, std::ios::binary).read(reinterpret_cast<char*>(header.data()), kContainerHeaderSize);
    VOLUME_INFO_BODY body;
    bool isStrong = false;
    ASSERT_EQ(ReadAnyVolumeInfoRecord(header.data(), &body, &isStrong), kVolumeInfoValid);
    EXPECT_TRUE(isStrong);
    const std::array<KEY_SLOT, kKeySlotCount> slots = LoadKeySlots(header.data());
    // --kdf-memory is in MiB: 64 is stored as 64 x 1024 KiB.
    EXPECT_EQ(slots[0].MemoryKiB, 64u * 1024);
    EXPECT_EQ(slots[0].Passes, 1u);
    MASTER_KEY master;
    // Unlocking with the password gives the master key that mount must send.
    ASSERT_EQ(UnlockKeySlots(kPassword, slots, &master), 0);

    EXPECT_EQ(Run({"mount", strong, "--password-stdin"}, {"not the password"}), kCtlFailed);
    EXPECT_NE(err.find("wrong password"), std::string::npos) << err;
    // The wrong password fails against the slot, so no mount input reaches the driver.
    EXPECT_TRUE(driver.MountInputs().empty());

    ASSERT_EQ(Run({"mount", strong, "--password-stdin"}, {kPassword}), kCtlOk) << err;
    const std::vector<std::vector<uint8_t>> inputs = driver.MountInputs();
    ASSERT_EQ(inputs.size(), 1u);
    ASSERT_EQ(inputs[0].size(), sizeof(STRONG_MOUNT_REQUEST));
    STRONG_MOUNT_REQUEST request;
    std::memcpy(&request, inputs[0].data(), sizeof(request));
    EXPECT_EQ(request.Request.Volume.VolumeKind, kVolumeKindStrong);
    const int64_t volumeSize = request.Request.Volume.VolumeSize;  // packed: read, not bound
    EXPECT_EQ(volumeSize, static_cast<int64_t>(kVolumeSize));
    // The 64-byte master key is split: the first 32 bytes go in Volume.Key and the other 32 in
    // KeyTail.
    EXPECT_EQ(std::memcmp(request.Request.Volume.Key, master.Bytes, 32), 0);
    EXPECT_EQ(std::memcmp(request.KeyTail, master.Bytes + 32, 32), 0);

    // The compatible kind's request stays 1074 bytes.
    ASSERT_EQ(Run({"mount", container, "--password-stdin"}, {kPassword}), kCtlOk) << err;
    EXPECT_EQ(driver.MountInputs().back().size(), sizeof(MOUNT_REQUEST));
}

TEST_F(NimbrelCtlDriverTest, WrongPasswordNeverReachesTheDriver) {
    // The password only has extra words added, yet it fails the record check, and no request of
    // any kind reaches the driver.
    EXPECT_EQ(Run({"mount", container, "--password-stdin"}, {"correct horse battery"}),
              kCtlFailed);
    EXPECT_NE(err.find("wrong password"), std::string::npos) << err;
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(driver.Codes().empty());
    // The hint came before the prompt, on err.
    ASSERT_EQ(errBeforePrompt.size(), 1u);
    EXPECT_EQ(errBeforePrompt[0], "Hint: first pet\n");
}

TEST_F(NimbrelCtlDriverTest, HintCannotSendEscapeSequencesToTheTerminal) {
    const std::string other = PathIn("other.kvx");
    // The hint holds an escape sequence and a newline.
    ASSERT_EQ(Create(other, {"--hint", "red\x1b[31m\nnext"}), kCtlOk) << err;
    Run({"mount", other, "--password-stdin"}, {"wrong"});
    ASSERT_EQ(errBeforePrompt.size(), 1u);
    EXPECT_EQ(errBeforePrompt[0], "Hint: red\\u001B[31m\\u000Anext\n");
}

TEST_F(NimbrelCtlDriverTest, ReadOnlyMountAsksForAReadOnlyDevice) {
    ASSERT_EQ(Run({"mount", container, "--read-only", "--password-stdin"}, {kPassword}), kCtlOk)
        << err;
    EXPECT_EQ(driver.AllocationInputs(), std::vector<uint16_t>{1});
    ASSERT_EQ(driver.MountRequests().size(), 1u);
    EXPECT_EQ(driver.MountRequests()[0].Volume.ReadOnly, 0);  // the driver decides it
}

TEST_F(NimbrelCtlDriverTest, RefusedMountIsReportedWithItsReasonAndTheStatusName) {
    const struct {
        NTSTATUS status;
        const char* said;
    } cases[] = {
        {STATUS_IMAGE_CHECKSUM_MISMATCH,
         "neither copy of the container's chunk map has a good checksum (STATUS_IMAGE_CHECKSUM_MISMATCH (0xC0000221))"},
        {STATUS_FILE_CORRUPT_ERROR, "the container's chunk map is inconsistent: its checksum is good"},
        {STATUS_INVALID_BUFFER_SIZE, "the volume size is not a positive multiple of 512 bytes"},
        {MakeStatus(0xC0001234), ": 0xC0001234\n"},  // no reason known: the value alone
    };
    for (const auto& c : cases) {
        // Each case sets the fake driver's failure status before mounting. Known statuses give a
        // reason plus the status name and value; an unknown one gives only its value in hex.
        // Nothing goes to out.
        driver.FailMountsWith(c.status);
        EXPECT_EQ(Run({"mount", container, "--password-stdin"}, {kPassword}), kCtlFailed);
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_TRUE(out.empty());
    }
}

TEST_F(NimbrelCtlDriverTest, ListShowsMountedVolumesAndUnmountEndsThem) {
    ASSERT_EQ(Run({"mount", container, "--password-stdin"}, {kPassword}), kCtlOk) << err;
    const std::string second = PathIn("second.kvx");
    ASSERT_EQ(Create(second), kCtlOk) << err;
    ASSERT_EQ(Run({"mount", second, "--access-path", "/srv/two", "--password-stdin"},
                  {kPassword}),
              kCtlOk)
        << err;
    // The second mount gets device 2 and the next loop device.
    EXPECT_EQ(out, "device 2 loop /dev/loop42\n");

    ASSERT_EQ(Run({"list"}), kCtlOk) << err;
    EXPECT_EQ(out, "1\trw\t268435456\t" + container + "\t-\n" +
                       "2\trw\t268435456\t" + second + "\t/srv/two\n");

    EXPECT_EQ(Run({"unmount", "1"}), kCtlOk) << err;
    ASSERT_EQ(Run({"list"}), kCtlOk) << err;
    EXPECT_EQ(out, "2\trw\t268435456\t" + second + "\t/srv/two\n");
    // Unmounting a device that is no longer mounted fails and names the device.
    EXPECT_EQ(Run({"unmount", "1"}), kCtlFailed);
    EXPECT_NE(err.find("device 1 is not mounted"), std::string::npos) << err;
}

// --- pieces -------------------------------------------------------------------

TEST(VolumeLineTest, KeepsFiveFieldsWhateverThePathsHold) {
    OPEN_VOLUME_INFORMATION volume{};
    volume.VolumeSize = 1 << 20;
    volume.ReadOnly = 1;
    StoreTextField(volume.BackingPath, u"\\??\\/data/tab\there.kvx");
    // The non-ASCII access path text comes out as UTF-8, and its newline is escaped.
    StoreTextField(volume.AccessPath, u"/mnt/\u00E9t\u00E9\nx");
    EXPECT_EQ(FormatVolumeLine(7, volume),
              "7\tro\t1048576\t/data/tab\\u0009here.kvx\t/mnt/\xC3\xA9t\xC3\xA9\\u000Ax");

    OPEN_VOLUME_INFORMATION device{};
    device.DeviceBacked = 1;
    device.VolumeSize = 4096;
    // A device-backed volume keeps its backing path as stored, and its empty access path shows as
    // "-".
    StoreTextField(device.BackingPath, u"\\Device\\Harddisk1\\Partition2");
    EXPECT_EQ(FormatVolumeLine(2, device), "2\trw\t4096\t\\Device\\Harddisk1\\Partition2\t-");
}

TEST(LoopLinkTest, WaitsForTheLinkAndGivesUpAfterTheTimeout) {
    TempDir root;
    const auto started = std::chrono::steady_clock::now();
    // With no loop folder the wait returns an empty string, and only after the full 100 ms.
    EXPECT_EQ(WaitForLoopDevice(root.path().string(), 3, std::chrono::milliseconds(100)), "");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));

    fs::create_directory(root.path() / "loop");
    // A thread creates root/loop/Disk3 after 50 ms. The wait for device 3 sees it within the 10 s
    // limit and returns the link's target.
    std::thread host([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(symlink("/dev/loop9", (root.path() / "loop" / "Disk3").c_str()), 0);
    });
    EXPECT_EQ(WaitForLoopDevice(root.path().string(), 3, std::chrono::seconds(10)), "/dev/loop9");
    // The thread is joined after the wait, so its symlink expectation has run before the test
    // ends.
    host.join();
}

}  // namespace
