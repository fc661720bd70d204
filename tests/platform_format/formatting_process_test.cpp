/*
 * Checks the process runner and the device formatter built on it. RunFormatTool runs an absolutely
 * named program and hands the callback its stdout and stderr as pieces. It returns the exit
 * status, or -1 when the program cannot start or is killed. FormatBlockDevice is expected to
 * refuse a device that is not an absolute path before running anything. It must never report 100
 * when formatting fails.
 */
#include "platform/system/formatting_process.h"
#include "platform/system/formatting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RunFormatTool, CollectsBothOutputsAndExitStatus) {
    std::string output;
    // The shell writes one line to each stream and exits with 3; both lines must reach the same
    // callback, found anywhere in the output.
    const int status = RunFormatTool({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"},
                                     [&](std::string_view piece) { output += piece; });
    EXPECT_EQ(status, 3);
    EXPECT_NE(output.find("out\n"), std::string::npos);
    EXPECT_NE(output.find("err\n"), std::string::npos);
}

TEST(RunFormatTool, ChildRunsInTheCLocaleWithoutInput) {
    std::string output;
    EXPECT_EQ(RunFormatTool({"/bin/sh", "-c", "echo \"$LC_ALL\"; cat"},
                            [&](std::string_view piece) { output += piece; }),
              0);
    // The whole output is exactly LC_ALL's value, so the child got LC_ALL=C and cat found no input
    // to copy.
    EXPECT_EQ(output, "C\n");  // cat read the empty /dev/null, not our input
}

TEST(RunFormatTool, MissingOrRelativeProgramFails) {
    // A missing program, a relative name that is not looked up on PATH, and an empty argv each
    // give -1; a null callback is accepted.
    EXPECT_EQ(RunFormatTool({"/no/such/mkfs"}, nullptr), -1);
    EXPECT_EQ(RunFormatTool({"sh", "-c", "true"}, nullptr), -1);
    EXPECT_EQ(RunFormatTool({}, nullptr), -1);
}

TEST(RunFormatTool, KilledToolIsNoSuccess) {
    // Death by a signal has no exit status, so it must come back as -1 rather than as some code.
    EXPECT_EQ(RunFormatTool({"/bin/sh", "-c", "kill -9 $$"}, nullptr), -1);
}

class RecordingProgress : public FormatProgress {
public:
    void OnFormatProgress(int percent) override { reports.push_back(percent); }
    std::vector<int> reports;
};

TEST(FormatBlockDevice, DeviceNameThatIsNoPathIsRefusedUnrun) {
    RecordingProgress progress;
    // An empty name, one that would read as an option, and one without a leading '/' must all fail
    // before any progress is reported.
    for (const char* device : {"", "-V", "loop0"}) {
        EXPECT_FALSE(FormatBlockDevice(device, u"ext4", &progress)) << device;
    }
    EXPECT_TRUE(progress.reports.empty());
}

TEST(FormatBlockDevice, MissingDeviceFailsWithoutReachingHundred) {
    RecordingProgress progress;
    EXPECT_FALSE(FormatBlockDevice("/dev/no-such-disk", u"ext4", &progress));
    // The device does not exist, so the run may report early progress but never 100; a null
    // progress sink must also be accepted.
    EXPECT_TRUE(std::find(progress.reports.begin(), progress.reports.end(), 100) ==
                progress.reports.end());
    EXPECT_FALSE(FormatBlockDevice("/dev/no-such-disk", u"NTFS", nullptr));
}

}  // namespace
