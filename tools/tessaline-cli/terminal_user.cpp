/*
 * Carries a workflow's user side out on a terminal: progress, messages and retry questions all go
 * to standard error, so standard output is left for results. When standard error is a terminal,
 * ShowProgress redraws one carriage-return bar and sets barDrawn_; otherwise it writes one line
 * per new percentage. ShowText and the destructor call EndProgressLine first, so a message never
 * lands on the bar's open line. AskRetry shows the message and reads an answer from standard input
 * only when interactive.
 */
#include "tools/tessaline-cli/terminal_user.h"

#include <unistd.h>

#include <QByteArray>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "app/workflows/common/path_users_text.h"
#include "res/string_table.h"
#include "tools/common/stop_signals.h"

namespace {

constexpr int kBarWidth = 30;

std::string Local(const QString& text) { return text.toLocal8Bit().toStdString(); }

}  // namespace

TerminalUser::TerminalUser(bool interactive) : interactive_(interactive) {}

TerminalUser::~TerminalUser() { EndProgressLine(); }

void TerminalUser::ShowProgress(const QString& status, int percent) {
    if (isatty(STDERR_FILENO)) {
        if (status == lastStatus_ && percent == lastPercent_) return;
        // Integer division: 45% fills 45*30/100 = 13 of the 30 cells and pads the other 17 with
        // spaces.
        const int filled = percent * kBarWidth / 100;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kBarWidth - filled), ' ');
        // Clear the rest of the line: the status texts differ in length.
        std::fprintf(stderr, "\r[%s] %3d%% %s\x1b[K", bar.c_str(), percent, Local(status.trimmed()).c_str());
        barDrawn_ = true;
    } else {
        // A log gets one line per step of the percentage, not one per file.
        if (percent == lastPercent_) return;
        std::fprintf(stderr, "%3d%% %s\n", percent, Local(status.trimmed()).c_str());
    }
    lastStatus_ = status;
    lastPercent_ = percent;
    std::fflush(stderr);
}

void TerminalUser::EndProgressLine() {
    if (barDrawn_) {
        std::fputc('\n', stderr);
        barDrawn_ = false;
    }
}

void TerminalUser::ShowMessage(int stringId) { ShowText(LoadResString(stringId)); }

void TerminalUser::ShowText(const QString& text) {
    EndProgressLine();
    QString oneLine = text;
    // Texts from the string table may carry CRLF; reduced to LF, a stray carriage return cannot
    // send the cursor back over the start of the line.
    oneLine.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    std::fprintf(stderr, "%s\n", Local(oneLine).c_str());
    std::fflush(stderr);
    lastMessage_ = text;
}

bool TerminalUser::AskRetry(int stringId) {
    const QString programs = stringId == kStringVolumeInUse ? PathUsersText(busyPlace_) : QString();
    ShowText(MessageWithDetails(stringId, programs));
    if (!interactive_) return false;
    // Any answer other than r/R or c/C asks again, and end of input counts as cancel.
    for (;;) {
        std::fprintf(stderr, "[r] retry  [c] cancel: ");
        std::fflush(stderr);
        std::string answer;
        if (!std::getline(std::cin, answer)) return false;
        if (answer == "r" || answer == "R") return true;
        if (answer == "c" || answer == "C") return false;
    }
}

bool TerminalUser::StopRequested() { return StopSignals::Requested() != 0; }

void TerminalUser::Wait(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
