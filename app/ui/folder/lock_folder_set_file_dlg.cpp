/*
 * Page 139 proposes DefaultContainerPath for the folder and lets the user pick another path
 * through a save picker. The picker starts from the typed path when that path is absolute, and a
 * picked name that already exists is refused. The wizard calls ValidateContainerPath on Next; the
 * shared check decides, and this page only shows its refusal.
 */
#include "app/ui/folder/lock_folder_set_file_dlg.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

#include "app/show_message.h"
#include "app/workflows/folder/container_path.h"
#include "platform/ui/folder_picker.h"
#include "res/control_ids.h"
#include "res/dialog_templates.h"

namespace {

using control_ids::kContainerEdit;
using control_ids::kChooseButton;

// Whether anything has that name, a dangling symbolic link included.
bool NameTaken(const QString& path) {
    const QFileInfo info(path);
    // exists() follows links, so a link that points at nothing reports false; isSymLink catches
    // that case.
    return info.exists() || info.isSymLink();
}

}  // namespace

CLockFolderSetFileDlg::CLockFolderSetFileDlg(const QString& folder, QWidget* wizard)
    : KitDialog(DialogTemplateOf(kDialogContainerPage), wizard), folder_(folder) {
    IgnoreEscapeAndEnter();
    OnCommand(kChooseButton, [this] { OnChooseFile(); });
}

void CLockFolderSetFileDlg::OnInitDialog() {
    Control<QLineEdit>(kContainerEdit)->setText(DefaultContainerPath(folder_));
}

void CLockFolderSetFileDlg::OnChooseFile() {
    auto* edit = Control<QLineEdit>(kContainerEdit);
    // An existing file is refused below with our own message, not offered for replacing.
    const QString start = QDir::isAbsolutePath(edit->text()) ? edit->text() : ui::ChooserStartFolder();
    const QString chosen = ui::PickFile(this, ui::FileChoice::Save, QString::fromUtf16(kContainerFileFilter), start);
    if (chosen.isEmpty()) {
        return;
    }
    if (NameTaken(chosen)) {
        ShowMessage(this, kStringContainerExists);
        return;
    }
    edit->setText(chosen);
}

bool CLockFolderSetFileDlg::ValidateContainerPath(QString* containerPath) {
    const int refusal = ::ValidateContainerPath(Control<QLineEdit>(kContainerEdit)->text(), containerPath);
    if (refusal != 0) {
        ShowMessage(this, refusal);
        return false;
    }
    return true;
}
