/*
 * Joins the folder picker to the folder checks. An empty pick means cancel and returns empty text
 * with no message. A refused folder is explained through a CWindowUser on the owner before empty
 * text is returned.
 */
#include "app/ui/folder_picking.h"

#include "app/shell/folder_checks.h"
#include "app/ui/window_user.h"
#include "app/workflows/folder/folder_refusals.h"
#include "platform/ui/folder_picker.h"

QString PickFolderToEncrypt(QWidget* owner, const MountedVolumeList& mountedVolumes) {
    const QString folder = ui::PickFolder(owner);
    if (folder.isEmpty()) {
        return {};
    }
    QString details;
    if (const int refusal = CheckFolderToEncrypt(folder, mountedVolumes, &details)) {
        CWindowUser user(owner);
        ShowRefusal(user, FolderRefusal{refusal, details});  // with the programs that use it
        return {};
    }
    return folder;
}
