// The restart switch, read exactly as the program has always read it.
#include <gtest/gtest.h>

#include <climits>

#include "app/restart_switch.h"

namespace {

TEST(ParseRestartSwitch, ReadsFlagAndPosition) {
    struct Case {
        const char* line;
        bool restart;
        int x, y;
    };
    const Case cases[] = {
        {"", false, 0, 0},
        {" /help", false, 0, 0},
        {"/restart /1 /2", false, 0, 0},            // the switch starts with a blank
        {" /RESTART /1 /2", false, 0, 0},           // and is case-sensitive
        {" /restart", true, 0, 0},                  // nothing after it: no move
        {" /restart /120 /45", true, 120, 45},
        {" /restart /-5 /30", true, -5, 30},
        {" /restart /+7 /-0", true, 7, 0},
        {" /restart /12", true, 12, 0},
        {" /restart /5", true, 5, 0},               // three characters from " /" on: read
        {" /restart /", true, 0, 0},                // two: not read
        {" /restart /x /9", true, 0, 9},            // no digits read as 0
        {" /restart /  33 /4", true, 33, 4},        // leading blanks are skipped
        {" /restart /7abc /8", true, 7, 8},         // a number ends at the first non-digit
        {" /restart /99999999999 /-99999999999", true, INT_MAX, INT_MIN},
        {"x /restart", true, 0, 0},                 // y is looked for from position 1: "restart" reads 0
        {" /restart/1 /2", true, 2, 0},             // x is the first " /" after the switch
    };
    for (const Case& c : cases) {
        const RestartSwitch parsed = ParseRestartSwitch(QString::fromUtf8(c.line));
        EXPECT_EQ(parsed.restart, c.restart) << c.line;
        EXPECT_EQ(parsed.x, c.x) << c.line;
        EXPECT_EQ(parsed.y, c.y) << c.line;
    }
}

TEST(ParseRestartSwitch, ReadsWhatARestartWrites) {
    for (const QPoint position : {QPoint(-5, 30), QPoint(0, 0), QPoint(1920, -1), QPoint(640, 480)}) {
        const QStringList arguments = QStringList{"/opt/tessaline/tessaline"} + RestartArguments(position);
        const RestartSwitch parsed = ParseRestartSwitch(CommandLineOf(arguments));
        EXPECT_TRUE(parsed.restart);
        EXPECT_EQ(QPoint(parsed.x, parsed.y), position);
    }
}

TEST(CommandLineOf, IsTheArgumentsAfterTheProgramEachWithABlank) {
    EXPECT_EQ(CommandLineOf({"/a /restart dir/tessaline"}), "") << "the program's own path is not searched";
    EXPECT_EQ(CommandLineOf({"tessaline", "/restart", "/-5", "/30"}), " /restart /-5 /30");
}

}  // namespace
