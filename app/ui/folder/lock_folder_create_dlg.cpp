/*
 * Ties the folder encryption procedure to the shared progress dialog. The constructor builds the
 * procedure with this dialog as its user. SetParameters hands the procedure the wizard's values
 * and keeps copies for display, so it must come before the dialog opens. OnInitDialog shows those
 * copies, then StartEncryption runs the procedure from its timer.
 */
#include "app/ui/folder/lock_folder_create_dlg.h"

#include <QDir>
#include <QLineEdit>

#include "res/control_ids.h"
#include "res/dialog_templates.h"

namespace {

using control_ids::kContainerEdit;
using control_ids::kFolderEdit;
using control_ids::kHintEdit;

}  // namespace

CLockFolderCreateDlg::CLockFolderCreateDlg(CDriverControl& driver, bool openPath, const QString& iconSource,
                                           const HeaderKey& headerKey, QWidget* parent)
    : CEncryptionProgressDlg(kDialogFolderProgress, parent),
      procedure_(driver, *this, openPath, iconSource, headerKey) {}

void CLockFolderCreateDlg::SetParameters(const QString& folderPath, const QString& containerPath,
                                         const PASSWORD_KEY& key, int32_t hintFlag, const QString& hint) {
    procedure_.SetParameters(folderPath, containerPath, key, hintFlag, hint);
    folderPath_ = folderPath;
    containerPath_ = containerPath;
    // The hint is shown only when its flag is set; a flag of 0 blanks it even if text was typed.
    hint_ = hintFlag != 0 ? hint : QString();
}

void CLockFolderCreateDlg::OnInitDialog() {
    Control<QLineEdit>(kFolderEdit)->setText(QDir::toNativeSeparators(folderPath_));
    Control<QLineEdit>(kContainerEdit)->setText(QDir::toNativeSeparators(containerPath_));
    Control<QLineEdit>(kHintEdit)->setText(hint_);
    StartEncryption();
}
