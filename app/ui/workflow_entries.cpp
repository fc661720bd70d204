#include "app/ui/workflow_entries.h"

#include "app/ui/common/password_settings.h"
#include "app/ui/folder/lock_folder_create_dlg.h"
#include "app/ui/folder/lock_folder_dlg.h"
#include "app/ui/folder/lock_folder_open_dlg.h"

// The folder wizard, the mount-folder dialog and the device dialogs are built on the
// dialog kit by the folder and device work; each entry below runs them once they are
// part of the program.

bool RunFolderEncryption(ProgramContext& program, QWidget* owner, const QString& folder) {
    PasswordSettings passwordSettings;
    if (!LoadPasswordSettings(program.settings, owner, &passwordSettings)) {
        return false;
    }
    CLockFolderDlg wizard(folder, passwordSettings.codePage, owner);
    wizard.DoModal();  // its result says nothing: the completion flag does
    if (!wizard.Completed()) {
        return false;
    }
    CLockFolderCreateDlg progress(program.driver, program.settings.GetOpenPath() != 0, program.programPath,
                                  passwordSettings.headerKey, owner);
    progress.SetParameters(folder, wizard.ContainerPath(), *wizard.Key(), wizard.HintFlag(), wizard.Hint());
    progress.DoModal();
    // Also after a failure: one that came after the files were moved keeps the volume
    // mounted on a drive letter, and the list should show it.
    return true;
}

bool RunFolderMount(ProgramContext& program, QWidget* owner) {
    PasswordSettings passwordSettings;
    if (!LoadPasswordSettings(program.settings, owner, &passwordSettings)) {
        return false;
    }
    CLockFolderOpenDlg dialog(program.driver, program.volumes.entries, program.settings.GetOpenPath() != 0,
                              program.programPath, passwordSettings.headerKey, passwordSettings.codePage, owner);
    return dialog.DoModal() == IDOK;
}

bool EncryptDevice(ProgramContext& /*program*/, QWidget* /*owner*/) { return false; }

bool RunDeviceEncryption(ProgramContext& /*program*/, QWidget* /*owner*/, const DISK_PARTITION_ENTRY& /*device*/) {
    return false;
}

bool MountDevice(ProgramContext& /*program*/, QWidget* /*owner*/) { return false; }

bool ChooseDeviceToEncrypt(ProgramContext& /*program*/, QWidget* /*owner*/, DISK_PARTITION_ENTRY* /*chosen*/) {
    return false;
}
