// tessaline-cli as a script uses it: encrypt a folder, list, unmount, mount again,
// and the refusals a user meets, each leaving the folder as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app_volume/scoped_environment.h"
#include "tests/app_volume/scratch_folders.h"
#include "tests/system/child_process.h"
#include "tests/system/nimbrel_host_fixture.h"
#include "tests/system/path_holder.h"

namespace {

namespace fs = std::filesystem;

// The password for the volumes these tests make. The first test also searches every captured
// output for this text, to show that the tool does not print it.
constexpr char kPassword[] = "cli secret 7";

// Reads the whole file as bytes. A missing or unreadable file gives an empty string, because the
// unopened stream's iterator range is empty. That lets checks made after an unmount compare
// contents without throwing.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test starts from the base fixture's host, a namespace root override built from root(), a
// scratch tmpfs, and a folder holding sub/readme.txt with a marker line and a zero-length file
// named empty.
class TessalineCliTest : public NimbrelHostFixture {
protected:
    // When the base fixture skipped or failed, this returns before rootOverride_ is made. TearDown
    // relies on rootOverride_ being null to avoid calling the tool.
    void SetUp() override {
        NimbrelHostFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Built from root() before any Cli call in the test runs.
        rootOverride_ = std::make_unique<NamespaceRootOverride>(root());
        // 300ull << 20 is 314,572,800 bytes, the size given to the scratch tmpfs. The unsigned
        // long long literal keeps the shift out of int arithmetic.
        scratch_ = std::make_unique<ScratchTmpfs>(300ull << 20);
        ASSERT_TRUE(scratch_->mounted());
        // A non-ASCII folder name, so paths passed to and printed by the tool are UTF-8 with
        // Chinese characters.
        folder_ = scratch_->path() + "/项目";
        // The container path that encrypt is expected to choose by default: the folder path plus
        // .kvx. Several tests check it exists or does not.
        container_ = folder_ + ".kvx";
        fs::create_directories(folder_ + "/sub");
        std::ofstream(folder_ + "/sub/readme.txt") << "CLI-PLAINTEXT-MARKER";
        // Makes a zero-length file. The header-restore test checks it is still there after
        // remounting.
        std::ofstream(folder_ + "/empty");
    }
    // Unmounts every volume through the tool while the host and the scratch area still exist.
    // scratch_ is then reset before rootOverride_, the reverse of the order SetUp made them.
    void TearDown() override {
        if (rootOverride_) Cli({"unmount", "--all"});
        scratch_.reset();
        rootOverride_.reset();
        NimbrelHostFixture::TearDown();
    }

    // Runs the tool with a 120 second limit. The input string is what --password-stdin reads; the
    // default empty input gives it nothing.
    ProgramResult Cli(std::vector<std::string> arguments, const std::string& input = "") {
        arguments.insert(arguments.begin(), TESSALINE_CLI_PATH);
        return RunProgram(arguments, input, std::chrono::seconds(120));
    }

    // A container written by our own record writer from the password's bytes, mounted
    // through the host (no access path, no letter) and formatted with ext4.
    void MountFormattedContainer(const std::string& container, const char* password, uint16_t* device,
                                 std::string* loop) {
        // 64 * kSystemMiB bytes of container. Each step is a fatal assertion, so a failed make
        // stops before MountVolume fills device and loop, and MakeExt4 formats the block device
        // named by loop.
        ASSERT_NO_FATAL_FAILURE(MakeContainer(container, 64 * kSystemMiB, password));
        ASSERT_NO_FATAL_FAILURE(MountVolume(container, password, device, loop));
        ASSERT_NO_FATAL_FAILURE(MakeExt4(*loop));
    }

    // Null until SetUp passes the base fixture's checks; TearDown tests it before calling the
    // tool.
    std::unique_ptr<NamespaceRootOverride> rootOverride_;
    std::unique_ptr<ScratchTmpfs> scratch_;
    std::string folder_;
    std::string container_;
};

// The paths a script follows: encrypt, list, unmount, a wrong and then a right mount. Standard
// output carries only the folder path, and messages go to standard error.
TEST_F(TessalineCliTest, EncryptListUnmountMountAgain) {
    const ProgramResult encrypted =
        Cli({"encrypt", folder_, "--hint", "提示", "--password-stdin"}, std::string(kPassword) + "\n");
    ASSERT_EQ(encrypted.exitStatus, 0) << encrypted.err;
    // The folder path alone on standard output, with its newline, is what a script reads from
    // encrypt.
    EXPECT_EQ(encrypted.out, folder_ + "\n");
    EXPECT_NE(encrypted.err.find("动态加密文件夹成功..."), std::string::npos) << encrypted.err;
    // The marker is readable at the same path right after encrypt, so the folder is now served
    // from the volume.
    EXPECT_EQ(ReadAll(folder_ + "/sub/readme.txt"), "CLI-PLAINTEXT-MARKER");
    EXPECT_TRUE(fs::exists(container_));

    const ProgramResult listed = Cli({"list"});
    ASSERT_EQ(listed.exitStatus, 0) << listed.err;
    // Only the header line is compared, because data lines hold free space and idle times.
    EXPECT_EQ(listed.out.substr(0, listed.out.find('\n')), "访问路径\t源路径\t可用空间\t总空间\t是否只读\t挂载点\t闲置时间\t自动卸载时间\t未卸载原因");
    EXPECT_NE(listed.out.find(folder_ + "\t" + container_ + "\t"), std::string::npos) << listed.out;
    // Then where the files are: the folder itself.
    EXPECT_NE(listed.out.find("2.00GB\t否\t" + folder_ + "\t"), std::string::npos) << listed.out;

    const ProgramResult unmounted = Cli({"unmount", folder_});
    ASSERT_EQ(unmounted.exitStatus, 0) << unmounted.err;
    // After unmount the folder path is gone entirely. The files exist only inside the container
    // until the next mount.
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_EQ(Cli({"list"}).out, "访问路径\t源路径\t可用空间\t总空间\t是否只读\t挂载点\t闲置时间\t自动卸载时间\t未卸载原因\n");

    // The hint is shown before the password is asked; a wrong password mounts nothing.
    const ProgramResult wrong = Cli({"mount", container_, "--password-stdin"}, "not it\n");
    // Exit status 1 marks a refused or failed operation. Status 2 is what MistakesAreUsageErrors
    // expects for bad arguments.
    EXPECT_EQ(wrong.exitStatus, 1);
    EXPECT_NE(wrong.err.find("密码提示:提示"), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.err.find("密码错误"), std::string::npos) << wrong.err;

    const ProgramResult mounted = Cli({"mount", container_, "--password-stdin"}, std::string(kPassword) + "\n");
    ASSERT_EQ(mounted.exitStatus, 0) << mounted.err;
    EXPECT_EQ(mounted.out, folder_ + "\n");
    EXPECT_EQ(ReadAll(folder_ + "/sub/readme.txt"), "CLI-PLAINTEXT-MARKER");

    // The password appears in nothing the tool printed.
    for (const ProgramResult* result : {&encrypted, &listed, &unmounted, &wrong, &mounted}) {
        // Both streams of each of the five results are searched for the password text.
        EXPECT_EQ(result->out.find(kPassword), std::string::npos);
        EXPECT_EQ(result->err.find(kPassword), std::string::npos);
    }

    // With this folder's volume already mounted again, unmount --all exits 0 and removes the
    // folder path.
    const ProgramResult all = Cli({"unmount", "--all"});
    EXPECT_EQ(all.exitStatus, 0) << all.err;
    EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(TessalineCliTest, RefusalsLeaveTheFolderAsItWas) {
    // A file that has the .kvx suffix but is not a container. It serves both as a taken
    // --container target and as a non-container for mount.
    const std::string existing = scratch_->path() + "/taken.kvx";
    std::ofstream(existing) << "someone's file";
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string message;
    };
    // Three spaces count as an empty password. 32 characters of password and a 64-character hint
    // are expected to be refused as too long. unmount of a folder that is not mounted is also
    // refused.
    const std::vector<Case> cases = {
        {{"encrypt", folder_, "--password-stdin"}, "   \n", "密码不能为空"},
        {{"encrypt", folder_, "--password-stdin"}, std::string(32, 'x') + "\n", "密码太长"},
        {{"encrypt", folder_, "--hint", std::string(64, 'h'), "--password-stdin"}, "good password\n", "密码提示太长"},
        {{"encrypt", folder_, "--container", existing, "--password-stdin"}, "good password\n", "选择的文件已经存在"},
        {{"encrypt", folder_, "--container", scratch_->path() + "/missing/c.kvx", "--password-stdin"},
         "good password\n", "错误的路径"},
        {{"encrypt", "/usr/share", "--password-stdin"}, "good password\n", "不能加密系统安装目录下的文件夹"},
        {{"encrypt", "/", "--password-stdin"}, "good password\n", "请选择文件夹"},
        {{"unmount", folder_}, "", "请在列表里选择已加载的文件夹或者设备"},
        {{"mount", existing, "--password-stdin"}, "good password\n", "选择的文件不是动态加密文件"},
    };
    for (const Case& c : cases) {
        const ProgramResult result = Cli(c.arguments, c.input);
        // Every refusal exits with 1, and its message must appear somewhere in standard error.
        EXPECT_EQ(result.exitStatus, 1) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.message << ": " << result.err;
    }
    {
        // A program working in the folder: refused, and named with what it uses.
        PathHolder shell(PathUse::WorkingFolder, folder_ + "/sub", "busy-shell");
        // PathHolder keeps a process named busy-shell working in folder_/sub. held() must be true,
        // or the refusal below would prove nothing.
        ASSERT_TRUE(shell.held());
        const ProgramResult result = Cli({"encrypt", folder_, "--password-stdin"}, "good password\n");
        EXPECT_EQ(result.exitStatus, 1);
        // A find result of 0 means this message is the very first text on standard error, before
        // the list of programs.
        EXPECT_EQ(result.err.find("选择的文件夹不能写入数据\n"), 0u) << result.err;
        // Each user is printed as two spaces, the name, the pid in parentheses, two spaces and the
        // path. For pid 4242 this gives "  busy-shell (4242)  <folder>/sub" followed by a newline.
        const std::string named = "\n  busy-shell (" + std::to_string(shell.pid()) + ")  " + folder_ + "/sub\n";
        EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
    }
    // After all refusals, the marker and the other file are unchanged, and neither the default
    // container nor the _tmp rename target was created.
    EXPECT_EQ(ReadAll(folder_ + "/sub/readme.txt"), "CLI-PLAINTEXT-MARKER");
    EXPECT_EQ(ReadAll(existing), "someone's file");
    EXPECT_FALSE(fs::exists(container_));
    EXPECT_FALSE(fs::exists(folder_ + "_tmp"));
}

// A container whose record says 513 bytes: the record is valid and the password right,
// and the driver refuses the size. The tool says so below the system's message.
TEST_F(TessalineCliTest, DriverRefusalIsExplainedBelowTheMountFailure) {
    const std::string odd = scratch_->path() + "/odd.kvx";
    // 513 is one byte more than 512, so the record holds a size that is not a multiple of 512. The
    // driver's line below names that rule.
    ASSERT_NO_FATAL_FAILURE(MakeContainer(odd, 513, kPassword));
    const std::string accessPath = scratch_->path() + "/odd";
    fs::create_directories(accessPath);
    const ProgramResult result =
        Cli({"mount", odd, "--access-path", accessPath, "--password-stdin"}, std::string(kPassword) + "\n");
    EXPECT_EQ(result.exitStatus, 1);
    // The driver's reason must be exactly the rest of standard error after this line, with nothing
    // following it.
    const size_t failed = result.err.find("挂载驱动服务设备失败\n");
    ASSERT_NE(failed, std::string::npos) << result.err;
    EXPECT_EQ(result.err.substr(failed + std::string("挂载驱动服务设备失败\n").size()),
              "  driver: the volume size is not a positive multiple of 512 bytes (STATUS_INVALID_BUFFER_SIZE)\n");
    // Nothing was left on the access path, and the list shows only its header.
    EXPECT_TRUE(fs::is_empty(accessPath));
    EXPECT_EQ(Cli({"list"}).out, "访问路径\t源路径\t可用空间\t总空间\t是否只读\t挂载点\t闲置时间\t自动卸载时间\t未卸载原因\n");
}

TEST_F(TessalineCliTest, BusyVolumeFailsAfterOneTryWithoutATerminal) {
    ASSERT_EQ(Cli({"encrypt", folder_, "--password-stdin"}, std::string(kPassword) + "\n").exitStatus, 0);
    // A process holding readme.txt open keeps the volume busy. The tool has no terminal to offer a
    // retry on, so one attempt is all it makes.
    PathHolder reader(PathUse::OpenFile, folder_ + "/sub/readme.txt", "busy-reader");
    ASSERT_TRUE(reader.held());
    // The pid is taken before Release, for the expected line below.
    const pid_t readerPid = reader.pid();
    // The reader is released only after this attempt returns. The attempt therefore sees the
    // volume busy, and the final unmount succeeds.
    const ProgramResult busy = Cli({"unmount", folder_});
    reader.Release();
    EXPECT_EQ(busy.exitStatus, 1);
    // The message, then the program that keeps the volume busy.
    const std::string named = "其他程序或其它用户正在使用访问路径里的程序,请退出相应程序后再重试\n  busy-reader (" +
                              std::to_string(readerPid) + ")  " + folder_ + "/sub/readme.txt\n";
    EXPECT_NE(busy.err.find(named), std::string::npos) << busy.err;
    EXPECT_EQ(ReadAll(folder_ + "/sub/readme.txt"), "CLI-PLAINTEXT-MARKER");  // still mounted
    EXPECT_EQ(Cli({"unmount", folder_}).exitStatus, 0);
}

// Mounting a container whose volume is mounted already would take the live folder from
// its user: it is refused before a password is asked, and the folder stays as it is.
TEST_F(TessalineCliTest, AMountedContainerIsRefusedBeforeThePasswordIsAsked) {
    ASSERT_EQ(Cli({"encrypt", folder_, "--password-stdin"}, std::string(kPassword) + "\n").exitStatus, 0);
    // Standard input is empty, so a password prompt would have nothing to read.
    const ProgramResult again = Cli({"mount", container_});  // no terminal: asking would fail
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_NE(again.err.find("选择的文件夹已经加密"), std::string::npos) << again.err;
    // The lowercase word password does not appear, which shows the refusal came before any prompt.
    EXPECT_EQ(again.err.find("password"), std::string::npos) << again.err;
    EXPECT_EQ(ReadAll(folder_ + "/sub/readme.txt"), "CLI-PLAINTEXT-MARKER");
    // The volume is still listed against the folder, so the refusal unmounted nothing.
    const ProgramResult listed = Cli({"list"});
    EXPECT_NE(listed.out.find(folder_ + "\t" + container_ + "\t"), std::string::npos) << listed.out;
}

// A volume that other tools mounted (no access path, no letter) is named by the place
// where its file system is mounted, or by its container.
TEST_F(TessalineCliTest, AVolumeMountedByOtherToolsIsUnmountedByItsMountPoint) {
    // Filled by MountFormattedContainer: the host's device number, and the block device path that
    // mkfs and mount(2) use.
    uint16_t device = 0;
    std::string loop;
    ASSERT_NO_FATAL_FAILURE(MountFormattedContainer(scratch_->path() + "/raw.kvx", kPassword, &device, &loop));
    const std::string place = scratch_->path() + "/place";
    fs::create_directories(place);
    // The ext4 file system is mounted with mount(2) at a place the tool did not make. The tool can
    // identify the volume only by this mount point.
    ASSERT_EQ(mount(loop.c_str(), place.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);

    const ProgramResult result = Cli({"unmount", place});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // ForgetVolume is called only when the tool reported success.
    if (result.exitStatus == 0) ForgetVolume(device);
    umount2(place.c_str(), MNT_DETACH);  // only when the tool failed
    // Whichever branch ran, the tool's list must end up holding only its header.
    EXPECT_EQ(Cli({"list"}).out, "访问路径\t源路径\t可用空间\t总空间\t是否只读\t挂载点\t闲置时间\t自动卸载时间\t未卸载原因\n");
}

TEST_F(TessalineCliTest, HeaderKeyComesFromTheSettingsFile) {
    const std::string settings = scratch_->path() + "/Tessaline.ini";
    // The settings file sets HeaderKey as a hex string. TESSALINE_CONFIG points the tool at that
    // file while withOtherKey is alive.
    std::ofstream(settings) << "[Option]\nHeaderKey=6f746865722d6b6579\n";
    // Held in a unique_ptr so that reset() can clear the variable in the middle of the test and a
    // new one can set it again.
    auto withOtherKey = std::make_unique<ScopedEnvironment>("TESSALINE_CONFIG", settings);
    const ProgramResult encrypted = Cli({"encrypt", folder_, "--password-stdin"}, std::string(kPassword) + "\n");
    ASSERT_EQ(encrypted.exitStatus, 0) << encrypted.err;
    ASSERT_EQ(Cli({"unmount", folder_}).exitStatus, 0);

    // Under the built-in key the record means nothing: the password cannot match.
    withOtherKey.reset();
    // With the variable cleared, the same password fails against the record written under the
    // settings key.
    const ProgramResult refused = Cli({"mount", container_, "--password-stdin"}, std::string(kPassword) + "\n");
    EXPECT_EQ(refused.exitStatus, 1) << refused.err;
    // The marker is absent, so the failed mount put nothing at the folder path.
    EXPECT_FALSE(fs::exists(folder_ + "/sub/readme.txt"));

    withOtherKey = std::make_unique<ScopedEnvironment>("TESSALINE_CONFIG", settings);
    const ProgramResult mounted = Cli({"mount", container_, "--password-stdin"}, std::string(kPassword) + "\n");
    ASSERT_EQ(mounted.exitStatus, 0) << mounted.err;
    EXPECT_EQ(ReadAll(folder_ + "/sub/readme.txt"), "CLI-PLAINTEXT-MARKER");
}

// A container made on a Chinese Windows system: its record and key hold the GBK bytes of
// its password. Typed here (UTF-8) the password matches only once converted to GBK, by
// the option or by the setting.
TEST_F(TessalineCliTest, AContainerMadeOnWindowsOpensWithItsPasswordsCodePage) {
    // Password bytes given to the container maker exactly as written. The mounts below test which
    // conversions of the typed line reach them.
    const char gbkPassword[] = "\xD6\xD0\xCE\xC4\xC3\xDC\xC2\xEB";
    const std::string typed = "中文密码\n";
    const std::string container = scratch_->path() + "/windows.kvx";
    // The folder mount derives from the container path by dropping .kvx; it is checked against
    // standard output.
    const std::string folder = scratch_->path() + "/windows";
    uint16_t device = 0;
    std::string loop;
    ASSERT_NO_FATAL_FAILURE(MountFormattedContainer(container, gbkPassword, &device, &loop));
    // Unloaded through the host, so the tool's own mounts start from a container that is not
    // mounted.
    UnmountVolume(device);

    // Typed bytes passed unconverted differ from the stored ones, so the password is wrong.
    const ProgramResult asTyped = Cli({"mount", container, "--password-stdin"}, typed);
    EXPECT_EQ(asTyped.exitStatus, 1);
    EXPECT_NE(asTyped.err.find("密码错误"), std::string::npos) << asTyped.err;

    // --password-encoding GBK converts the typed line before checking it. mount prints the folder
    // it chose.
    const ProgramResult byOption = Cli({"mount", container, "--password-stdin", "--password-encoding", "GBK"}, typed);
    ASSERT_EQ(byOption.exitStatus, 0) << byOption.err;
    EXPECT_EQ(byOption.out, folder + "\n");
    ASSERT_EQ(Cli({"unmount", folder}).exitStatus, 0);

    const std::string settings = scratch_->path() + "/Tessaline.ini";
    // PasswordCodePage in the settings file does the same conversion without the option.
    std::ofstream(settings) << "[Option]\nPasswordCodePage=CP936\n";
    ScopedEnvironment config("TESSALINE_CONFIG", settings);
    const ProgramResult bySetting = Cli({"mount", container, "--password-stdin"}, typed);
    ASSERT_EQ(bySetting.exitStatus, 0) << bySetting.err;
    // The option wins over the setting.
    ASSERT_EQ(Cli({"unmount", folder}).exitStatus, 0);
    // UTF-8 on the command line overrides the CP936 setting. The unconverted bytes are used, so
    // the mount fails.
    EXPECT_EQ(Cli({"mount", container, "--password-stdin", "--password-encoding", "UTF-8"}, typed).exitStatus, 1);

    // Rewrites the settings file, which the ofstream truncates, with a code page name the tool
    // cannot use. config still points at this file, and the error must name the setting's key.
    std::ofstream(settings) << "[Option]\nPasswordCodePage=NO-SUCH-CODE-PAGE\n";
    const ProgramResult unknown = Cli({"mount", container, "--password-stdin"}, typed);
    EXPECT_EQ(unknown.exitStatus, 1);
    EXPECT_NE(unknown.err.find("PasswordCodePage"), std::string::npos) << unknown.err;
}

// A volume made here refuses a password its code page cannot hold ("密码密码" under
// ISO-8859-1 would become "????", which any four such characters open), naming the code
// page, before anything changes. Mounting converts as ever (above).
TEST_F(TessalineCliTest, ANewPasswordTheCodePageCannotHoldIsRefused) {
    const std::string folder = scratch_->path() + "/latin";
    fs::create_directories(folder);
    std::ofstream(folder + "/a.txt") << "a";
    // ISO-8859-1 has none of these characters. Encrypt refuses before creating the container or
    // renaming the folder, as the three checks after it show.
    const ProgramResult refused =
        Cli({"encrypt", folder, "--password-stdin", "--password-encoding", "ISO-8859-1"}, "密码密码\n");
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find("ISO-8859-1"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(folder + ".kvx"));
    EXPECT_TRUE(fs::exists(folder + "/a.txt"));
    EXPECT_FALSE(fs::exists(folder + "_tmp"));
}

// There is no fixture or host, and the folder x does not exist. Both commands still report the
// malformed HeaderKey, so the key is checked before anything else.
TEST(TessalineCliWithoutDriver, RefusesAMalformedHeaderKeyBeforeAnythingElse) {
    ScratchFolder scratch;
    const std::string settings = scratch.path() + "/Tessaline.ini";
    std::ofstream(settings) << "[Option]\nHeaderKey=not hexadecimal\n";
    ScopedEnvironment config("TESSALINE_CONFIG", settings);
    // Runs the same check once with encrypt and once with mount.
    for (const char* command : {"encrypt", "mount"}) {
        const ProgramResult result =
            RunProgram({TESSALINE_CLI_PATH, command, scratch.path() + "/x", "--password-stdin"}, "password\n");
        EXPECT_EQ(result.exitStatus, 1) << command;
        EXPECT_NE(result.err.find("the HeaderKey in " + settings + " is not"), std::string::npos) << result.err;
    }
}

TEST(TessalineCliWithoutDriver, SaysTheDriverIsNotStarted) {
    // An empty scratch folder serves as the namespace root. list must report that the driver is
    // not started and name the systemctl command that starts it.
    ScratchFolder emptyRoot;
    NamespaceRootOverride rootOverride(emptyRoot.path());
    const ProgramResult result = RunProgram({TESSALINE_CLI_PATH, "list"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("服务驱动未启动,请重新安装本程序"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("systemctl start nimbrel"), std::string::npos) << result.err;
}

// setpriv runs the tool as uid and gid 65534 with no supplementary groups. --help is tried first,
// so the test skips when that user cannot even run the binary. This leaves only the tool's own
// administrator check to explain a failed list.
TEST(TessalineCliWithoutDriver, RefusesAUserWhoIsNotAnAdministrator) {
    if (FindProgram("setpriv").empty()) GTEST_SKIP() << "setpriv is not installed";
    const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                               TESSALINE_CLI_PATH};
    std::vector<std::string> help = asNobody;
    help.push_back("--help");
    if (RunProgram(help).exitStatus != 0) GTEST_SKIP() << "the build folder is closed to other users";
    std::vector<std::string> list = asNobody;
    list.push_back("list");
    const ProgramResult result = RunProgram(list);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("请以管理员用户运行本程序"), std::string::npos) << result.err;
}

// Each list must exit with 2 and print usage. The cases cover missing or extra operands, options a
// command does not take, a password on the command line, unknown or suffixed encoding names, and
// an encoding for list.
TEST(TessalineCliArguments, MistakesAreUsageErrors) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {},
             {"frobnicate"},
             {"encrypt"},
             {"encrypt", "a", "b"},
             {"encrypt", "a", "--container"},
             {"mount", "c.kvx", "--hint", "x"},
             {"list", "--password-stdin"},
             {"unmount"},
             {"unmount", "a", "--all"},
             {"encrypt", "a", "--password", "secret"},
             {"mount", "c.kvx", "--password-encoding", "NO-SUCH-CODE-PAGE"},
             {"mount", "c.kvx", "--password-encoding", "GBK//TRANSLIT"},
             {"mount", "c.kvx", "--password-encoding"},
             {"list", "--password-encoding", "GBK"},
             {"recover"},
             {"recover", "a", "b"},
             {"recover", "a", "--hint", "x"},
         }) {
        std::vector<std::string> argv = arguments;
        argv.insert(argv.begin(), TESSALINE_CLI_PATH);
        const ProgramResult result = RunProgram(argv);
        // PrintToString shows which argument list failed.
        EXPECT_EQ(result.exitStatus, 2) << testing::PrintToString(arguments);
        EXPECT_NE(result.err.find("usage:"), std::string::npos);
    }
}

// A strong folder and a compatible one served side by side by one host: both keep every
// file over an unmount and a mount, and the strong one changes its password while mounted.
TEST_F(TessalineCliTest, StrongFolderBesideACompatibleOneKeepsItsFilesAndChangesItsPassword) {
    const std::string other = scratch_->path() + "/old-kind";
    fs::create_directories(other);
    std::ofstream(other + "/note.txt") << "COMPATIBLE-MARKER";
    const std::string otherContainer = other + ".kvx";
    // Small values for the strong kind's key-derivation options, appended to its encrypt
    // arguments.
    const std::vector<std::string> smallKdf = {"--kdf-memory", "64", "--kdf-passes", "1"};

    std::vector<std::string> strongArguments = {"encrypt", folder_, "--kind", "strong", "--hint", "猫", "--password-stdin"};
    strongArguments.insert(strongArguments.end(), smallKdf.begin(), smallKdf.end());
    const ProgramResult strong = Cli(strongArguments, std::string(kPassword) + "\n");
    ASSERT_EQ(strong.exitStatus, 0) << strong.err;
    const ProgramResult compatible = Cli({"encrypt", other, "--password-stdin"}, std::string(kPassword) + "\n");
    ASSERT_EQ(compatible.exitStatus, 0) << compatible.err;

    // The record magics name the kinds: "SXV2" for the strong one, the compatible one as always.
    EXPECT_EQ(ReadAll(container_).substr(0x5C70, 4), "SXV2");
    EXPECT_EQ(ReadAll(otherContainer).substr(0x5C70, 4), std::string("\x52\xAC\xB8\xE3", 4));
    // 4 << 20 is 4,194,304 zero bytes. They are written into the mounted strong folder and must
    // read back whole after the remount.
    std::string zeros(4 << 20, '\0');
    std::ofstream(folder_ + "/zeros.bin", std::ios::binary) << zeros;
    const ProgramResult listed = Cli({"list"});
    EXPECT_NE(listed.out.find(folder_ + "\t" + container_ + "\t"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(other + "\t" + otherContainer + "\t"), std::string::npos) << listed.out;

    ASSERT_EQ(Cli({"unmount", "--all"}).exitStatus, 0);
    // After unmount the marker text is not found in the raw container bytes.
    EXPECT_EQ(ReadAll(container_).find("CLI-PLAINTEXT-MARKER"), std::string::npos);
    const ProgramResult wrong = Cli({"mount", container_, "--password-stdin"}, "not it\n");
    EXPECT_EQ(wrong.exitStatus, 1);
    EXPECT_NE(wrong.err.find("密码提示:猫"), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.err.find("密码错误"), std::string::npos) << wrong.err;
    ASSERT_EQ(Cli({"mount", container_, "--password-stdin"}, std::string(kPassword) + "\n").exitStatus, 0);
    ASSERT_EQ(Cli({"mount", otherContainer, "--password-stdin"}, std::string(kPassword) + "\n").exitStatus, 0);
    EXPECT_EQ(ReadAll(folder_ + "/sub/readme.txt"), "CLI-PLAINTEXT-MARKER");
    EXPECT_EQ(ReadAll(folder_ + "/zeros.bin"), zeros);
    EXPECT_EQ(ReadAll(other + "/note.txt"), "COMPATIBLE-MARKER");

    // The password of the mounted strong volume changes; the compatible one's cannot.
    const std::string change = std::string(kPassword) + "\nnew strong secret\nnew strong secret\n";
    const ProgramResult changed = Cli({"passwd", container_, "--password-stdin"}, change);
    EXPECT_EQ(changed.exitStatus, 0) << changed.err;
    const ProgramResult refused = Cli({"passwd", otherContainer, "--password-stdin"}, change);
    EXPECT_EQ(refused.exitStatus, 1);
    // The compatible container is refused with wording that names its kind.
    EXPECT_NE(refused.err.find("compatible kind"), std::string::npos) << refused.err;

    ASSERT_EQ(Cli({"unmount", folder_}).exitStatus, 0);
    // After the change the old password no longer opens the strong volume. The new one does, with
    // the files intact.
    EXPECT_EQ(Cli({"mount", container_, "--password-stdin"}, std::string(kPassword) + "\n").exitStatus, 1);
    ASSERT_EQ(Cli({"mount", container_, "--password-stdin"}, "new strong secret\n").exitStatus, 0);
    EXPECT_EQ(ReadAll(folder_ + "/sub/readme.txt"), "CLI-PLAINTEXT-MARKER");
}

}  // namespace

namespace {

// A strong folder whose key slots were overwritten loads again with its password after
// header-restore; a restore is refused while the volume is loaded, and the backup file is
// new and private.
TEST_F(TessalineCliTest, HeaderRestoreBringsBackAStrongFolderWhoseKeySlotsWereDestroyed) {
    const ProgramResult encrypted = Cli({"encrypt", folder_, "--kind", "strong", "--password-stdin", "--kdf-memory",
                                         "64", "--kdf-passes", "1"},
                                        std::string(kPassword) + "\n");
    ASSERT_EQ(encrypted.exitStatus, 0) << encrypted.err;
    // header-backup must create a file readable and writable by its owner only, 0x100000 =
    // 1,048,576 bytes long.
    const std::string backup = scratch_->path() + "/项目.header";
    const ProgramResult made = Cli({"header-backup", container_, backup});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    EXPECT_EQ(fs::status(backup).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(backup), 0x100000u);

    // Tried before the unmount, so this checks that a restore is refused while the volume is
    // loaded.
    const ProgramResult whileLoaded = Cli({"header-restore", container_, backup, "--password-stdin"},
                                          std::string(kPassword) + "\n");
    EXPECT_EQ(whileLoaded.exitStatus, 1);
    EXPECT_NE(whileLoaded.err.find("正在使用中"), std::string::npos) << whileLoaded.err;
    ASSERT_EQ(Cli({"unmount", folder_}).exitStatus, 0);

    {
        // Opened write-only without O_TRUNC, so the container keeps its size. pwrite then writes 4
        // * 512 = 2048 zero bytes starting at offset 0x6000.
        const int fd = ::open(container_.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string zeros(4 * 512, '\0');
        EXPECT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 0x6000), static_cast<ssize_t>(zeros.size()));
        ::close(fd);
    }
    // With those bytes zeroed, the right password no longer mounts the container.
    EXPECT_EQ(Cli({"mount", container_, "--password-stdin"}, std::string(kPassword) + "\n").exitStatus, 1);

    // Restoring from the backup with the password lets the next mount bring back both the marker
    // and the empty file.
    const ProgramResult restored = Cli({"header-restore", container_, backup, "--password-stdin"},
                                       std::string(kPassword) + "\n");
    ASSERT_EQ(restored.exitStatus, 0) << restored.err;
    const ProgramResult mounted = Cli({"mount", container_, "--password-stdin"}, std::string(kPassword) + "\n");
    ASSERT_EQ(mounted.exitStatus, 0) << mounted.err;
    EXPECT_EQ(ReadAll(folder_ + "/sub/readme.txt"), "CLI-PLAINTEXT-MARKER");
    EXPECT_TRUE(fs::exists(folder_ + "/empty"));
}

}  // namespace
