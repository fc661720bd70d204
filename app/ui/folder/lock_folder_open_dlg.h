// Dialog 148: mounting an encrypted folder again. On opening it asks for the container
// file, reads and checks its record (a file that cannot be read or is no container
// closes the dialog after its message), shows the hint when there is one and proposes
// an access path. OK checks what was typed and mounts; a refusal leaves the dialog open
// for another try. Enter presses OK and Escape cancels.
#pragma once

#include <QString>

#include "app/ui/window_user.h"
#include "app/workflows/common/workflow_user.h"
#include "app/workflows/folder/lock_folder_open.h"
#include "platform/ui/kit_dialog.h"

class CLockFolderOpenDlg : public ui::KitDialog, public IWorkflowUser {
public:
    // mountedVolumes: the program's list, which must outlive the dialog. openPath: the
    // OpenPath setting. iconSource: the program file, for a shortcut's icon. headerKey and
    // codePage: the HeaderKey and PasswordCodePage settings.
    CLockFolderOpenDlg(CDriverControl& driver, const MountedVolumeList& mountedVolumes, bool openPath,
                       const QString& iconSource, const HeaderKey& headerKey, const PasswordCodePage& codePage,
                       QWidget* parent = nullptr);

    // Messages of the procedure, owned by this dialog. It shows no progress of its own.
    void ShowProgress(const QString& status, int percent) override;
    void ShowMessage(int stringId) override { messages_.ShowMessage(stringId); }
    void ShowText(const QString& text) override { messages_.ShowText(text); }
    bool AskRetry(int stringId) override { return messages_.AskRetry(stringId); }
    void Wait(int milliseconds) override;

protected:
    void OnInitDialog() override;

private:
    // Closes the dialog once its loop runs: the reading happens before it is shown.
    void PostCancel();
    void OnChooseAccessPath();
    void OnOK();

    CLockFolderOpen procedure_;
    CWindowUser messages_{this};
};
