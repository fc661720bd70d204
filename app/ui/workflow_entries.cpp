#include "app/ui/workflow_entries.h"

// The folder wizard, the mount-folder dialog and the device dialogs are built on the
// dialog kit by the folder and device work; each entry below runs them once they are
// part of the program.

bool RunFolderEncryption(ProgramContext& /*program*/, QWidget* /*owner*/, const QString& /*folder*/) { return false; }

bool RunFolderMount(ProgramContext& /*program*/, QWidget* /*owner*/) { return false; }

bool EncryptDevice(ProgramContext& /*program*/, QWidget* /*owner*/) { return false; }

bool RunDeviceEncryption(ProgramContext& /*program*/, QWidget* /*owner*/, const DISK_PARTITION_ENTRY& /*device*/) {
    return false;
}

bool MountDevice(ProgramContext& /*program*/, QWidget* /*owner*/) { return false; }

bool ChooseDeviceToEncrypt(ProgramContext& /*program*/, QWidget* /*owner*/, DISK_PARTITION_ENTRY* /*chosen*/) {
    return false;
}
