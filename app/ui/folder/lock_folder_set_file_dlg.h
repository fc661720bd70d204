// Page 139 of the folder wizard: where the container file goes. It proposes a name
// beside the folder and lets the user choose another with the desktop's save dialog.
#pragma once

#include <QString>

#include "platform/ui/kit_dialog.h"

// The save dialog's file types.
inline constexpr char16_t kContainerFileFilter[] = u"动态加密文件(*.kvx);;All Files (*)";

class CLockFolderSetFileDlg : public ui::KitDialog {
public:
    CLockFolderSetFileDlg(const QString& folder, QWidget* wizard);

    // The page's check of what 1021 holds: true with the container path (absolute)
    // written; otherwise one of 113, 111, 112 or 118 was shown (owner this page).
    bool ValidateContainerPath(QString* containerPath);

protected:
    void OnInitDialog() override;

private:
    void OnChooseFile();

    const QString folder_;
};
