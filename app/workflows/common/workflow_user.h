// How a long procedure talks to the person who started it. The procedures below the
// dialogs decide what to say and when; a front end decides how: the dialogs with their
// controls and message boxes, the command line with a progress bar and the terminal.
// Keeping every procedure behind this one interface keeps the dialogs thin.
#pragma once
#include <QString>

#include "res/dialog_results.h"  // how a procedure of a dialog ended: IDOK, IDCANCEL

class IWorkflowUser {
public:
    virtual ~IWorkflowUser() = default;

    // Shows a status text and an overall percentage (0 to 100), then keeps the front end
    // responsive (a dialog pumps its messages here).
    virtual void ShowProgress(const QString& status, int percent) = 0;

    // A one-line message from the string table, with the caption "Tessaline" and an OK
    // button.
    virtual void ShowMessage(int stringId) = 0;

    // A message with a text of its own (already formatted), same caption and button.
    virtual void ShowText(const QString& text) = 0;

    // Asks Retry or Cancel with a message from the string table; true means Retry.
    virtual bool AskRetry(int stringId) = 0;

    // Waits about milliseconds while staying responsive. The waits of a procedure are
    // part of its behaviour (they give other programs time to let go of a volume).
    virtual void Wait(int milliseconds) = 0;

    // True once the person asked the procedure to stop (the command line's Ctrl-C, or a
    // signal that ends a session). A procedure asks between its steps, never in the
    // middle of one, and stops where nothing is lost: undone before the user's files
    // moved, finished after. The dialogs never ask to stop.
    virtual bool StopRequested() { return false; }
};
