// How a procedure that a window runs without a progress dialog of its own (unmounting)
// reaches the user: message boxes owned by that window.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/workflows/common/workflow_user.h"

class CWindowUser : public IWorkflowUser {
public:
    explicit CWindowUser(QWidget* owner) : owner_(owner) {}

    // The place (a folder) whose users a question about a busy volume names.
    void SetBusyPlace(const QString& place) { busyPlace_ = place; }

    void ShowProgress(const QString& status, int percent) override;  // no progress shown: keeps the window painted
    void ShowMessage(int stringId) override;
    void ShowText(const QString& text) override;
    // Retry or Cancel; for a busy volume (string 128) the programs that use the busy
    // place are named under the message.
    bool AskRetry(int stringId) override;
    // Waits in a local event loop that lets windows paint but takes no user input.
    void Wait(int milliseconds) override;

private:
    QPointer<QWidget> owner_;
    QString busyPlace_;
};
