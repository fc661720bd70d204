// Turns a mkfs tool's progress output into percentages.
//
// The tools redraw a counter in place with backspaces or carriage returns:
//   mke2fs:  "Writing inode tables:  12/2016\b\b\b\b\b\b\b\b\bdone"
//   mkntfs:  "Initializing device with zeroes:  42%\b\b\b\b 43%"
// The output is cut into pieces at '\b', '\r' and '\n'. A piece that begins with the
// title of one of the tool's phases enters that phase; "n/m" or "n%" in a piece places
// the phase's progress, "done" ends it. Each phase owns a range of the percentages.
// Tools without phases (mkfs.vfat) give only the 0 of the start and the 100 that
// FinishSucceeded adds.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/formatting_command.h"

class FormatProgressParser {
public:
    // report receives each new percentage: in ascending order, never twice the same.
    FormatProgressParser(FormatFileSystem fileSystem, std::function<void(int)> report);

    void Start();                     // reports 0
    void Feed(std::string_view output);  // any cut of the output, as it arrives
    void FinishSucceeded();           // reports 100

private:
    struct Phase {
        std::string_view title;
        int first;  // percentage when the phase begins
        int last;   // percentage when it is done
    };

    void TakePiece(std::string_view piece);
    void Report(int percent);

    std::vector<Phase> phases_;
    std::function<void(int)> report_;
    const Phase* current_ = nullptr;
    std::string piece_;  // the piece not yet ended by a separator
    int reported_ = -1;
};

// The first "12/2016" or "42%" within a piece as a percentage from 0 to 100; -1 when
// the piece holds neither.
int PercentInPiece(std::string_view piece);
