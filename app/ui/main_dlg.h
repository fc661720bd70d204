// Dialog 102, the program's one window: a menu bar, seven large buttons with hints in the
// status bar, and the list of what the driver has mounted. It starts the workflows, the
// small dialogs and unmounting; after a successful unmount it starts the program anew at
// its own position and closes.
#pragma once

#include <QString>

#include <functional>
#include <initializer_list>

#include "app/program_context.h"
#include "platform/ui/kit_dialog.h"

class QTableWidget;

class CMainDlg : public ui::KitDialog {
public:
    explicit CMainDlg(ProgramContext& program);

    // Reads the mounted-volume list from the driver anew and rebuilds the rows: folders
    // first, then devices; row 0 selected. When no driver host answers (it was stopped
    // or killed; a host started again since is reconnected to), the rows show the
    // driver's volumes that are still mounted, from the mount table, and the status
    // bar says the driver is not running; the result is then false.
    bool RefreshVolumeList();
    // Opens the selected row's volume in the file manager, as the desktop user.
    void BrowseAccessPath();
    // Unmounts the volume of a row (the dismount dialog, message 128 with Retry and
    // Cancel while it is busy); true when it was unmounted.
    bool UnmountEntry(int row);
    // A new password for the selected row's volume (dialog 157); a volume of the
    // compatible kind is told why its password cannot change.
    void ChangePassword();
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
    // Whether the driver answers for a command. When it does not, the list shows what
    // is still mounted and the message says how to start the driver. When it answers
    // again after the list showed it gone, the list is read anew first; a command on
    // the rows (actsOnRows) then stops there, since the row it was given is gone.
    bool DriverAnswers(bool actsOnRows);
    void OnDriverCommands(std::initializer_list<int> ids, bool actsOnRows, const std::function<void()>& handler);
    QString IdleStatusText() const;
    void OnEncryptFolder();
    void OnUnmountSelected();
    void OnUnmountAll();
    void OnOnlineHelp();
    void OnListRightClick();
    void OfferWelcome();

    ProgramContext& program_;
    int hotButton_ = 0;
    bool driverGone_ = false;  // the rows are the mount table's, not the driver's
};
