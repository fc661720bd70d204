// Dialog 141: the progress of encrypting a folder. It runs the encryption procedure
// once, from a one-shot 200 ms timer after it opens, shows every status text and
// percentage the procedure reports, and ends with the procedure's result: IDOK when the
// folder is encrypted, IDCANCEL after a failure (its message already shown). While the
// procedure runs the window paints and stays responsive, but nothing closes it.
#pragma once

#include <QString>

#include <cstdint>

#include "app/ui/window_user.h"
#include "app/workflows/common/workflow_user.h"
#include "app/workflows/folder/lock_folder_create.h"
#include "platform/ui/kit_dialog.h"

class CLockFolderCreateDlg : public ui::KitDialog, public IWorkflowUser {
public:
    // openPath: the OpenPath setting. iconSource: the program file, for a shortcut's icon.
    CLockFolderCreateDlg(CDriverControl& driver, bool openPath, const QString& iconSource, const HeaderKey& headerKey,
                         QWidget* parent = nullptr);

    // What the folder wizard collected, before the dialog runs.
    void SetParameters(const QString& folderPath, const QString& containerPath, const PASSWORD_KEY& key,
                       int32_t hintFlag, const QString& hint);
    // Makes the volume a strong one, its slot's parameters calibrated on this machine when
    // the procedure makes it; false (and the procedure then makes nothing) for a password
    // the strong kind refuses.
    bool SetStrongPassword(std::string_view password) { return procedure_.SetStrongPassword(password, {}); }

    // The procedure's user: progress goes to 1035, 1027 and 1036; messages are owned
    // by this dialog.
    void ShowProgress(const QString& status, int percent) override;
    void ShowMessage(int stringId) override { messages_.ShowMessage(stringId); }
    void ShowText(const QString& text) override { messages_.ShowText(text); }
    bool AskRetry(int stringId) override { return messages_.AskRetry(stringId); }
    void Wait(int milliseconds) override;

protected:
    void OnInitDialog() override;
    void OnTimer(int timerId) override;

private:
    CLockFolderCreate procedure_;
    CWindowUser messages_{this};
    QString folderPath_;
    QString containerPath_;
    QString hint_;  // empty unless the hint flag was set
};
