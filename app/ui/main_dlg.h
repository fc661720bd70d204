// Dialog 102, the program's one window: a menu bar, seven large buttons with hints in the
// status bar, and the list of what the driver has mounted. It starts the workflows, the
// small dialogs and unmounting; after a successful unmount it starts the program anew at
// its own position and closes.
#pragma once

#include <QString>

#include "app/program_context.h"
#include "platform/ui/kit_dialog.h"

class QTableWidget;

class CMainDlg : public ui::KitDialog {
public:
    explicit CMainDlg(ProgramContext& program);

    // Reads the mounted-volume list from the driver anew and rebuilds the rows: folders
    // first, then devices; row 0 selected.
    void RefreshVolumeList();
    // Opens the selected row's volume in the file manager, as the desktop user.
    void BrowseAccessPath();
    // Unmounts the volume of a row (the dismount dialog, message 128 with Retry and
    // Cancel while it is busy); true when it was unmounted.
    bool UnmountEntry(int row);
    // Starts the program again with the restart switch at this window's position, then
    // closes this window.
    void RestartProgram();

    // The registered messages: come to the front; end as the exit command does.
    void OnActivationMessage();
    void OnServiceCloseMessage();

protected:
    void OnInitDialog() override;
    void OnTimer(int timerId) override;
    bool IsCommandEnabled(int command) const override;
    void OnButtonHotChanged(int id, bool entering) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableWidget* List() const;
    int SelectedRowCount() const;
    int SelectedRow() const;  // -1 for none

    void SetUpList();
    void OnEncryptFolder();
    void OnUnmountSelected();
    void OnUnmountAll();
    void OnOnlineHelp();
    void OnListRightClick();
    void OfferWelcome();

    ProgramContext& program_;
    int hotButton_ = 0;
};
