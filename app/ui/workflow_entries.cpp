#include "app/ui/workflow_entries.h"

#include "app/show_message.h"
#include "app/ui/device/lock_volume_open_dlg.h"
#include "app/ui/device/volume_list_dlg.h"
#include "app/ui/device/workflow_settings.h"
#include "res/string_table.h"

// The folder wizard, the mount-folder dialog and the device dialogs are built on the
// dialog kit by the folder and device work; each entry below runs them once they are
// part of the program.

bool RunFolderEncryption(ProgramContext& /*program*/, QWidget* /*owner*/, const QString& /*folder*/) { return false; }

bool RunFolderMount(ProgramContext& /*program*/, QWidget* /*owner*/) { return false; }

namespace {

// The partition chosen in the list in mode, or -1. False (message 135 shown) when the
// disks cannot be listed.
bool ChooseDevice(ProgramContext& program, QWidget* owner, CVolumeListDlg::Mode mode, DiskPartitionList* list,
                  int* chosen) {
    *chosen = -1;
    if (!program.driver.EnumerateDisks(list)) {
        ShowMessage(owner, kStringNoPartitionList);
        return false;
    }
    CVolumeListDlg chooser(list, mode, owner);
    chooser.DoModal();
    *chosen = chooser.ChosenIndex();
    return true;
}

}  // namespace

bool EncryptDevice(ProgramContext& program, QWidget* owner) {
    DiskPartitionList list;
    int chosen = -1;
    if (!ChooseDevice(program, owner, CVolumeListDlg::kEncryptMode, &list, &chosen) || chosen < 0) {
        return false;
    }
    return RunDeviceEncryption(program, owner, list[static_cast<size_t>(chosen)]);
}

bool RunDeviceEncryption(ProgramContext& /*program*/, QWidget* /*owner*/, const DISK_PARTITION_ENTRY& /*device*/) {
    return false;
}

bool MountDevice(ProgramContext& program, QWidget* owner) {
    DiskPartitionList list;
    int chosen = -1;
    if (!ChooseDevice(program, owner, CVolumeListDlg::kMountMode, &list, &chosen) || chosen < 0) {
        return false;
    }
    WorkflowSettings settings;
    if (!ReadWorkflowSettings(program.settings, owner, &settings)) {
        return false;
    }
    const DISK_PARTITION_ENTRY& entry = list[static_cast<size_t>(chosen)];
    CLockVolumeOpenDlg dialog(program.driver, settings, owner);
    dialog.SetPartition(entry.DriveLetter, entry.Size, QString::fromStdU16String(DevicePathText(entry)));
    return dialog.DoModal() == IDOK;
}

bool ChooseDeviceToEncrypt(ProgramContext& program, QWidget* owner, DISK_PARTITION_ENTRY* chosen) {
    DiskPartitionList list;
    int index = -1;
    if (!ChooseDevice(program, owner, CVolumeListDlg::kEncryptMode, &list, &index) || index < 0) {
        return false;
    }
    *chosen = list[static_cast<size_t>(index)];
    return true;
}
