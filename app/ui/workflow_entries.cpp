#include "app/ui/workflow_entries.h"

#include "app/show_message.h"
#include "app/ui/common/password_settings.h"
#include "app/ui/device/lock_volume_create_dlg.h"
#include "app/ui/device/lock_volume_dlg.h"
#include "app/ui/device/lock_volume_open_dlg.h"
#include "app/ui/device/volume_list_dlg.h"
#include "app/ui/folder/lock_folder_create_dlg.h"
#include "app/ui/folder/lock_folder_dlg.h"
#include "app/ui/folder/lock_folder_open_dlg.h"
#include "app/volume/partition_names.h"
#include "app/workflows/device/partition_refusals.h"
#include "res/string_table.h"

// A workflow that takes a password reads the password settings before its wizard or
// mount dialog opens: a malformed code page or header key stops it with a message
// (app/ui/common/password_settings.h).

namespace {

// The kind of volume new encryptions make: the VolumeKind setting.
uint8_t NewVolumeKind(const CAppSettings& settings) {
    return settings.GetStrongVolumes() ? kVolumeKindStrong : kVolumeKindCompatible;
}

}  // namespace

bool RunFolderEncryption(ProgramContext& program, QWidget* owner, const QString& folder) {
    PasswordSettings passwordSettings;
    if (!LoadPasswordSettings(program.settings, owner, &passwordSettings)) {
        return false;
    }
    CLockFolderDlg wizard(folder, passwordSettings.codePage, owner);
    wizard.SetVolumeKind(NewVolumeKind(program.settings));
    wizard.DoModal();  // its result says nothing: the completion flag does
    if (!wizard.Completed()) {
        return false;
    }
    CLockFolderCreateDlg progress(program.driver, program.settings.GetOpenPath() != 0, program.programPath,
                                  passwordSettings.headerKey, owner);
    progress.SetParameters(folder, wizard.ContainerPath(), *wizard.Key(), wizard.HintFlag(), wizard.Hint());
    if (wizard.VolumeKind() == kVolumeKindStrong) progress.SetStrongPassword(wizard.StrongPassword());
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

bool RunDeviceEncryption(ProgramContext& program, QWidget* owner, const DISK_PARTITION_ENTRY& device) {
    PasswordSettings passwordSettings;
    if (!LoadPasswordSettings(program.settings, owner, &passwordSettings)) {
        return false;
    }
    const QString devicePath = QString::fromStdU16String(DevicePathText(device));
    CLockVolumeDlg wizard(program.driver, DeviceLabelOf(device.DriveLetter, devicePath), passwordSettings.codePage,
                          owner);
    wizard.SetDeviceName(PartitionDisplayName(device));
    wizard.SetVolumeKind(NewVolumeKind(program.settings));
    wizard.DoModal();  // its result says nothing: the completion flag does
    if (!wizard.Completed()) {
        return false;
    }
    CLockVolumeCreateDlg progress(program.driver, program.settings.GetOpenPath() != 0, passwordSettings.headerKey,
                                  owner);
    progress.SetParameters(device.DriveLetter, wizard.AccessLetter(), device.Size, devicePath, *wizard.Key(),
                           wizard.HintFlag(), wizard.Hint());
    if (wizard.VolumeKind() == kVolumeKindStrong) progress.SetStrongPassword(wizard.StrongPassword());
    progress.SetChosenPartition(device.Details.identity, PartitionDisplayName(device));
    progress.DoModal();
    // Whatever the end: the partition's file system may have been taken off, and the
    // list shows what is mounted now.
    return true;
}

bool MountDevice(ProgramContext& program, QWidget* owner) {
    PasswordSettings passwordSettings;
    if (!LoadPasswordSettings(program.settings, owner, &passwordSettings)) {
        return false;
    }
    DiskPartitionList list;
    int chosen = -1;
    if (!ChooseDevice(program, owner, CVolumeListDlg::kMountMode, &list, &chosen) || chosen < 0) {
        return false;
    }
    const DISK_PARTITION_ENTRY& entry = list[static_cast<size_t>(chosen)];
    CLockVolumeOpenDlg dialog(program.driver, program.settings.GetOpenPath() != 0, passwordSettings.headerKey,
                              passwordSettings.codePage, owner);
    dialog.SetPartition(entry.DriveLetter, entry.Size, QString::fromStdU16String(DevicePathText(entry)));
    dialog.SetChosenPartition(entry.Details.identity, PartitionDisplayName(entry));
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
