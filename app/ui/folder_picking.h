// Choosing a folder to encrypt, for the main window and the welcome dialog.
#pragma once

#include <QString>
#include <QWidget>

#include "app/volume/mounted_volume.h"

// Lets the user pick a folder and checks it (CheckFolderToEncrypt); a refused folder is
// explained by a message owned by owner. The folder, or an empty text when the user
// cancelled or the folder was refused.
QString PickFolderToEncrypt(QWidget* owner, const MountedVolumeList& mountedVolumes);
