// The command line's side of a procedure: progress on standard error (a bar that
// redraws itself on a terminal, one line per status otherwise), messages as lines,
// and the Retry-or-Cancel question asked only where a person can answer it.
#pragma once

#include <QString>

#include "app/workflows/common/workflow_user.h"

class TerminalUser : public IWorkflowUser {
public:
    // interactive: a person answers on the terminal (questions are asked; without one a
    // question is answered Cancel).
    explicit TerminalUser(bool interactive);
    ~TerminalUser() override;

    // The place (a folder, a drive root) whose users a question about a busy volume
    // names.
    void SetBusyPlace(const QString& place) { busyPlace_ = place; }

    void ShowProgress(const QString& status, int percent) override;
    void ShowMessage(int stringId) override;
    void ShowText(const QString& text) override;
    // For a busy volume (128) the programs that use the busy place are named under the
    // message.
    bool AskRetry(int stringId) override;
    void Wait(int milliseconds) override;
    // True once Ctrl-C, SIGTERM or SIGHUP arrived while a StopSignals was in place.
    bool StopRequested() override;

    // The last message shown, for the tool's exit; empty when none.
    const QString& LastMessage() const { return lastMessage_; }

    // Ends the line a progress bar is drawn on, so that what comes next starts on a
    // line of its own (the bar has no line end while it redraws itself).
    void EndProgressLine();

private:
    bool interactive_;
    bool barDrawn_ = false;  // a bar is on the current terminal line
    QString lastStatus_;
    int lastPercent_ = -1;
    QString lastMessage_;
    QString busyPlace_;
};
