#include "app/ui/folder_picking.h"

#include "app/show_message.h"
#include "app/ui/folder_checks.h"
#include "platform/ui/folder_picker.h"

QString PickFolderToEncrypt(QWidget* owner, const MountedVolumeList& mountedVolumes) {
    const QString folder = ui::PickFolder(owner);
    if (folder.isEmpty()) {
        return {};
    }
    if (const int refusal = CheckFolderToEncrypt(folder, mountedVolumes)) {
        ShowMessage(owner, refusal);
        return {};
    }
    return folder;
}
