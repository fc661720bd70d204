/*
 * Cuts a mkfs tool's output into pieces at backspace, carriage return and newline, and maps each
 * piece onto a percentage. A piece that opens with a phase title switches the current phase. A
 * done marker or an n/m or n% counter then places progress inside that phase's share of 0 to 99.
 * Report passes on only values above the last one reported, so repeated or earlier counters never
 * move the figure back.
 */
#include "platform/system/formatting_progress.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the digits at text[*at...]; false when there are none or too many.
bool ReadNumber(std::string_view text, size_t* at, uint64_t* value) {
    const size_t begin = *at;
    *value = 0;
    // At most 18 digits are read, which keeps value below 10^18 and clear of uint64_t overflow; a
    // 19th digit makes the read fail.
    while (*at < text.size() && IsDigit(text[*at]) && *at - begin < 18) {
        *value = *value * 10 + static_cast<uint64_t>(text[*at] - '0');
        ++*at;
    }
    return *at > begin && (*at >= text.size() || !IsDigit(text[*at]));
}

std::vector<std::string_view> PhaseTitles(FormatFileSystem fileSystem) {
    switch (fileSystem) {
    case FormatFileSystem::Ext2:
    case FormatFileSystem::Ext3:
    case FormatFileSystem::Ext4:
        return {"Allocating group tables", "Writing inode tables", "Creating journal",
                "Writing superblocks and filesystem accounting information"};
    case FormatFileSystem::Ntfs:
        return {"Initializing device with zeroes", "Creating NTFS volume structures"};
    default:
        return {};
    }
}

}  // namespace

int PercentInPiece(std::string_view piece) {
    for (size_t at = 0; at < piece.size(); ++at) {
        // A number is read only from the first digit of a run, so "12/2016" is not read a second
        // time starting from its "2".
        if (!IsDigit(piece[at]) || (at > 0 && IsDigit(piece[at - 1]))) {
            continue;
        }
        size_t end = at;
        uint64_t done = 0;
        if (!ReadNumber(piece, &end, &done) || end >= piece.size()) {
            continue;
        }
        if (piece[end] == '%') {
            return static_cast<int>(std::min<uint64_t>(done, 100));
        }
        uint64_t total = 0;
        size_t totalAt = end + 1;
        if (piece[end] == '/' && ReadNumber(piece, &totalAt, &total) && total > 0) {
            // done is capped at total before scaling: 12/2016 gives 1200/2016 = 0, and 1008/2016
            // gives 50.
            return static_cast<int>(std::min<uint64_t>(done, total) * 100 / total);
        }
    }
    return -1;
}

FormatProgressParser::FormatProgressParser(FormatFileSystem fileSystem,
                                           std::function<void(int)> report)
    : report_(std::move(report)) {
    // The phases share 0..99 evenly; 100 is kept for the tool's successful end.
    const std::vector<std::string_view> titles = PhaseTitles(fileSystem);
    const int count = static_cast<int>(titles.size());
    for (int index = 0; index < count; ++index) {
        // Integer division gives the four ext phases the ranges 0-24, 24-49, 49-74 and 74-99, and
        // the two NTFS phases 0-49 and 49-99.
        phases_.push_back({titles[index], index * 99 / count, (index + 1) * 99 / count});
    }
}

void FormatProgressParser::Start() { Report(0); }

void FormatProgressParser::Feed(std::string_view output) {
    for (const char c : output) {
        if (c == '\b' || c == '\r' || c == '\n') {
            TakePiece(piece_);
            piece_.clear();
        } else if (piece_.size() < 4096) {  // a runaway line is cut, not grown forever
            piece_ += c;
        }
    }
}

void FormatProgressParser::FinishSucceeded() {
    // A last piece with no trailing separator is still read before the final 100 is reported.
    TakePiece(piece_);
    piece_.clear();
    Report(100);
}

void FormatProgressParser::TakePiece(std::string_view piece) {
    const size_t first = piece.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return;
    }
    piece.remove_prefix(first);
    for (const Phase& phase : phases_) {
        if (piece.substr(0, phase.title.size()) == phase.title) {
            // Points into phases_, which only the constructor fills, so the pointer stays valid.
            current_ = &phase;
            Report(phase.first);
            piece.remove_prefix(phase.title.size());
            break;
        }
    }
    if (current_ == nullptr) {
        return;
    }
    // A piece that is just "done", as mke2fs prints after backspacing over its counter, or one
    // holding ": done" or "- Done", moves to the phase's last percentage.
    if (piece.substr(0, 4) == "done" || piece.find(": done") != std::string_view::npos ||
        piece.find("- Done") != std::string_view::npos) {
        Report(current_->last);
        return;
    }
    const int percent = PercentInPiece(piece);
    if (percent >= 0) {
        // The percentage is scaled inside the phase: 50% in the phase 24-49 gives 24 + 25*50/100 =
        // 36.
        Report(current_->first + (current_->last - current_->first) * percent / 100);
    }
}

void FormatProgressParser::Report(int percent) {
    if (percent > reported_ && report_) {
        reported_ = percent;
        report_(percent);
    }
}
