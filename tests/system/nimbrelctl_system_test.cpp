// nimbrelctl end to end, as a program, against a running driver host.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/system/nimbrel_host_fixture.h"
#include "tests/system/system_probes.h"

namespace {

namespace fs = std::filesystem;

// Matches the "--size 128M" given to create; the list lines and BlockDeviceBytes are checked
// against it.
constexpr uint64_t kVolumeSize = 128 * kSystemMiB;

// "device N loop /dev/loopX\n", exactly.
bool ParseMountLine(const std::string& line, uint16_t* device, std::string* loop) {
    // The words are read with >>, and then the line rebuilt from them must equal the input, so
    // extra spaces, a missing newline or trailing text all fail. For example, "device 3 loop
    // /dev/loop7\n" gives device 3, while "device 3  loop /dev/loop7\n" reads the same words but
    // fails the comparison. *loop may be written even when false is returned.
    std::istringstream words(line);
    std::string deviceWord, loopWord, extra;
    unsigned number = 0;
    // Zero and numbers above 0xFFFF are rejected here, before the cast to uint16_t can truncate
    // them.
    if (!(words >> deviceWord >> number >> loopWord >> *loop) || words >> extra ||
        deviceWord != "device" || loopWord != "loop" || number == 0 || number > 0xFFFF ||
        line != "device " + std::to_string(number) + " loop " + *loop + "\n" ||
        loop->rfind("/dev/loop", 0) != 0) {
        return false;
    }
    *device = static_cast<uint16_t>(number);
    return true;
}

class NimbrelCtlSystemTest : public NimbrelHostFixture {
protected:
    ProgramResult Ctl(std::vector<std::string> arguments, const std::string& input = "") {
        // Every call gets the fixture's root, so nimbrelctl talks to this test's host, and runs
        // with a 60 second limit.
        arguments.insert(arguments.begin(), {NIMBRELCTL_PATH, "--root", root()});
        return RunProgram(arguments, input, std::chrono::seconds(60));
    }

    // Mounts with nimbrelctl; the device it names is the fixture's to unmount.
    void MountWithCtl(const std::vector<std::string>& extra, uint16_t* device, std::string* loop) {
        std::vector<std::string> arguments = {"mount", container, "--password-stdin"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ProgramResult mounted = Ctl(arguments, "open sesame\n");
        ASSERT_EQ(mounted.exitStatus, 0) << mounted.err;
        ASSERT_TRUE(ParseMountLine(mounted.out, device, loop)) << mounted.out;
        // The device is tracked only after the line parses, so TearDown unmounts it; a failed
        // assertion above leaves nothing tracked.
        TrackVolume(*device);
    }

    void SetUp() override {
        NimbrelHostFixture::SetUp();
        container = WorkPath("Projects.kvx");
    }

    std::string container;
};

TEST_F(NimbrelCtlSystemTest, CreatesMountsListsAndUnmounts) {
    const ProgramResult created =
        Ctl({"create", container, "--size", "128M", "--hint", "the usual", "--password-stdin"},
            "open sesame\n");
    ASSERT_EQ(created.exitStatus, 0) << created.err;
    // A second create on an existing container must fail with status 1 and not overwrite it.
    EXPECT_EQ(Ctl({"create", container, "--size", "64M", "--password-stdin"}, "other\n").exitStatus, 1);

    const ProgramResult wrong = Ctl({"mount", container, "--password-stdin"}, "open sesame!\n");
    EXPECT_EQ(wrong.exitStatus, 1);
    EXPECT_NE(wrong.err.find("Hint: the usual\n"), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.err.find("wrong password"), std::string::npos) << wrong.err;
    // Any count other than 1 is taken to mean that the wrong password reached the driver.
    EXPECT_EQ(DeviceCount(), 1) << "a wrong password reached the driver";

    uint16_t device = 0;
    std::string loop;
    ASSERT_NO_FATAL_FAILURE(MountWithCtl({"--access-path", WorkPath("Projects")}, &device, &loop));
    EXPECT_EQ(fs::read_symlink(LoopLinkPath(device)).string(), loop);
    EXPECT_EQ(BlockDeviceBytes(loop), kVolumeSize);

    ProgramResult listed = Ctl({"list"});
    EXPECT_EQ(listed.exitStatus, 0) << listed.err;
    // Fields are tab separated: device, rw or ro, volume bytes, container, and the access path, or
    // "-" when there is none.
    EXPECT_EQ(listed.out, std::to_string(device) + "\trw\t" + std::to_string(kVolumeSize) + "\t" +
                              container + "\t" + WorkPath("Projects") + "\n");

    EXPECT_EQ(Ctl({"unmount", std::to_string(device)}).exitStatus, 0);
    // Forgotten after nimbrelctl unmounted it, so TearDown does not unmount it a second time.
    ForgetVolume(device);
    // The link may disappear only after the unmount returns, so this polls for up to 2 s.
    // symlink_status still sees a dangling link.
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(fs::symlink_status(LoopLinkPath(device))); },
                          std::chrono::seconds(2)));
    listed = Ctl({"list"});
    EXPECT_EQ(listed.exitStatus, 0);
    EXPECT_EQ(listed.out, "");
    // Unmounting the same number again must report "not mounted" with status 1.
    const ProgramResult again = Ctl({"unmount", std::to_string(device)});
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_NE(again.err.find("not mounted"), std::string::npos) << again.err;

    ASSERT_NO_FATAL_FAILURE(MountWithCtl({"--read-only"}, &device, &loop));
    listed = Ctl({"list"});
    EXPECT_EQ(listed.out, std::to_string(device) + "\tro\t" + std::to_string(kVolumeSize) + "\t" +
                              container + "\t-\n");
}

TEST_F(NimbrelCtlSystemTest, SaysTheDriverIsNotRunningOnceTheHostHasStopped) {
    ASSERT_EQ(StopHost(), 0) << HostLog();
    const ProgramResult listed = Ctl({"list"});
    // Status 3, unlike the 1 of other failures in this file, means the driver is not running.
    EXPECT_EQ(listed.exitStatus, 3);
    EXPECT_NE(listed.err.find("not running"), std::string::npos) << listed.err;
    EXPECT_EQ(Ctl({"unmount", "1"}).exitStatus, 3);
}

}  // namespace
