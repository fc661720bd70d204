/*
 * Checks FormatProgressParser, which turns a format tool's output into rising overall percentages
 * passed to a callback. Start reports 0 and FinishSucceeded reports 100. Feed takes raw output
 * pieces, cut anywhere. Each tool's phases are expected to fill parts of the range, and no report
 * may repeat or go back. PercentInPiece reads one redrawn counter, either "n/m" or "n%", into
 * 0..100. It gives -1 when there is no usable number.
 */
#include "platform/system/formatting_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the parser's whole life: Start, every piece in order, and FinishSucceeded only for a run
// that succeeded. It returns each reported percent in order.
std::vector<int> ParseAll(FormatFileSystem fileSystem, const std::vector<std::string>& cuts,
                          bool succeeded) {
    std::vector<int> reported;
    FormatProgressParser parser(fileSystem, [&](int percent) { reported.push_back(percent); });
    parser.Start();
    for (const std::string& cut : cuts) parser.Feed(cut);
    if (succeeded) parser.FinishSucceeded();
    return reported;
}

// mke2fs redraws "n/m" with backspaces and ends each phase with "done".
const std::string kMke2fsOutput =
    "mke2fs 1.47.0 (5-Feb-2023)\n"
    "Creating filesystem with 66060288 4k blocks and 16515072 inodes\n\n"
    "Allocating group tables:    0/2016\b\b\b\b\b\b\b\b\b         \b\b\b\b\b\b\b\b\bdone        \n"
    "Writing inode tables:  1008/2016\b\b\b\b\b\b\b\b\b         \b\b\b\b\b\b\b\b\bdone     \n"
    "Creating journal (262144 blocks): done\n"
    "Writing superblocks and filesystem accounting information:    0/2016\b\b\b\b\b\b\b\b\bdone\n";

const std::string kMkntfsFullOutput =
    "Initializing device with zeroes:   0%\b\b\b\b 50%\b\b\b\b100% - Done.\n"
    "Creating NTFS volume structures.\nmkntfs completed successfully. Have a nice day.\n";

TEST(FormatProgressParser, Mke2fsPhasesGiveRisingPercentages) {
    const std::vector<int> reported = ParseAll(FormatFileSystem::Ext4, {kMke2fsOutput}, true);
    // The first 0 comes from Start and the last 100 from FinishSucceeded. The five values between
    // come from the four phase titles, their counters and "done" marks, each strictly above the
    // one before.
    EXPECT_EQ(reported, (std::vector<int>{0, 24, 36, 49, 74, 99, 100}));
}

TEST(FormatProgressParser, OutputCutAnywhereGivesTheSameReports) {
    for (const std::string& output : {kMke2fsOutput, kMkntfsFullOutput}) {
        const FormatFileSystem fileSystem =
            output == kMke2fsOutput ? FormatFileSystem::Ext4 : FormatFileSystem::Ntfs;
        const std::vector<int> whole = ParseAll(fileSystem, {output}, true);
        std::vector<std::string> bytes;
        // One-byte pieces split every counter and every backspace run across Feed calls, so the
        // parser must keep partial text between calls and still give identical reports.
        for (const char c : output) bytes.emplace_back(1, c);
        EXPECT_EQ(ParseAll(fileSystem, bytes, true), whole);
    }
}

TEST(FormatProgressParser, MkntfsZeroingPercentagesAndStructures) {
    // Zeroing fills the first half: 0% repeats Start's 0 and is not reported, 50% gives 24 and
    // 100% gives 49. The structures line starts at 49 and so adds nothing new.
    EXPECT_EQ(ParseAll(FormatFileSystem::Ntfs, {kMkntfsFullOutput}, true),
              (std::vector<int>{0, 24, 49, 100}));
    // Quick: only the structures' phase, which starts half-way.
    EXPECT_EQ(ParseAll(FormatFileSystem::Ntfs,
                       {"Creating NTFS volume structures.\nmkntfs completed successfully.\n"}, true),
              (std::vector<int>{0, 49, 100}));
}

TEST(FormatProgressParser, ToolWithoutProgressGivesStartAndEndOnly) {
    // mkfs.fat prints no counter, so only Start's 0 and the finish's 100 appear.
    EXPECT_EQ(ParseAll(FormatFileSystem::Fat32, {"mkfs.fat 4.2 (2021-01-31)\n"}, true),
              (std::vector<int>{0, 100}));
}

TEST(FormatProgressParser, FailedFormatNeverReportsHundred) {
    // The first piece ends in the middle of a redraw with no newline, and FinishSucceeded is never
    // called, so the last report must stay below 100.
    const std::vector<int> reported = ParseAll(
        FormatFileSystem::Ext4, {"Writing inode tables:  100/2016\b\b\b\b\b\b\b\b", "mke2fs: error\n"},
        false);
    ASSERT_FALSE(reported.empty());
    EXPECT_LT(reported.back(), 100);
}

TEST(FormatProgressParser, CounterGoingBackIsNotReported) {
    // A phase redrawn from a lower count, or a later phase title seen again.
    const std::vector<int> reported =
        ParseAll(FormatFileSystem::Ext4,
                 {"Writing inode tables: 2000/2016\b\b\b\b\b\b\b\b\b  10/2016\n"
                  "Allocating group tables:  5/2016\n"},
                 true);
    // Strictly rising: a counter redrawn lower (2000 down to 10) and an earlier phase title seen
    // later must both produce no report.
    for (size_t i = 1; i < reported.size(); ++i) {
        EXPECT_LT(reported[i - 1], reported[i]) << "report " << i;
    }
}

TEST(PercentInPiece, ReadsCountsAndPercentages) {
    struct Case {
        const char* piece;
        int percent;
    };
    // "n/m" becomes n*100/m (1008/2016 gives 50), and anything over 100 is held at 100 (250%,
    // 9999/10). A zero denominator gives -1, as do text with neither form and a count too large to
    // read.
    const Case cases[] = {
        {"   0/2016", 0},  {"1008/2016", 50}, {"2016/2016", 100}, {" 42%", 42},
        {"100%", 100},     {"250%", 100},     {"5/0", -1},        {"9999/10", 100},
        {"(262144 blocks)", -1}, {"", -1},    {"99999999999999999999/1", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PercentInPiece(c.piece), c.percent) << '"' << c.piece << '"';
    }
}

}  // namespace
