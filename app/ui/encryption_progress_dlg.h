// What the progress dialogs of a folder's and a device's encryption (141, 152) share.
// Each runs its procedure once, from a one-shot 200 ms timer after it opens, shows every
// status text and percentage the procedure reports, and ends with the procedure's
// result: IDOK when the encryption is done, IDCANCEL after a failure (its message already
// shown). While the procedure runs the window paints, but no command, key or close
// request ends it, also before the procedure starts; its waits take no input.
#pragma once

#include <QString>

#include "app/ui/window_user.h"
#include "platform/ui/kit_dialog.h"

class CEncryptionProgressDlg : public ui::KitDialog, public CWindowUser {
public:
    // The procedure's user: progress goes to the status text, the bar and the percentage;
    // messages are owned by this dialog.
    void ShowProgress(const QString& status, int percent) override;

protected:
    CEncryptionProgressDlg(int templateId, QWidget* parent);

    // From OnInitDialog, once the dialog's own fields are filled: empties the progress
    // controls and starts the procedure shortly.
    void StartEncryption();
    // Runs the procedure; IDOK or IDCANCEL.
    virtual int RunEncryption() = 0;

    void OnTimer(int timerId) override;
};
