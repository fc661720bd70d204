/*
 * Runs the wizard's two pages inside one dialog. Next on the container page checks the path and
 * moves on. Next on the password page checks the password into the secure key, or into the strong
 * password buffer for a strong volume, and then ends the dialog with Completed set. A failed check
 * keeps the current page, and only that last step ends the dialog with IDOK.
 */
#include "app/ui/folder/lock_folder_dlg.h"

#include <QDir>

#include "platform/ui/message_boxes.h"
#include "res/dialog_templates.h"
#include "res/string_table.h"

CLockFolderDlg::CLockFolderDlg(const QString& folder, const PasswordCodePage& codePage, QWidget* parent)
    : KitDialog(DialogTemplateOf(kDialogFolderWizard), parent),
      folder_(folder),
      containerPage_(folder, this),
      passwordPage_(codePage, this) {
    IgnoreEscapeAndEnter();
    OnCommand(CWizardPages::kNextId, [this] { OnNext(); });
    // Back keeps what was typed on both pages; Next checks page 139 again.
    OnCommand(CWizardPages::kBackId, [this] { pages_.ShowPage(kContainerPageIndex); });
}

void CLockFolderDlg::OnInitDialog() {
    pages_.AddPage(containerPage_);
    pages_.AddPage(passwordPage_);
    pages_.ShowPage(kContainerPageIndex);
    setWindowTitle(QStringLiteral("动态加密文件夹 - %1").arg(QDir::toNativeSeparators(folder_)));
}

void CLockFolderDlg::OnNext() {
    if (pages_.Current() == kContainerPageIndex) {
        if (containerPage_.ValidateContainerPath(&containerPath_)) {
            pages_.ShowPage(kPasswordPageIndex);
        }
        return;
    }
    // This is checked before either password check, so short secure memory stops every attempt,
    // strong volumes included.
    if (key_ == nullptr) {
        // The key lives only in locked memory; without it there is nothing safe to go on with.
        ui::MessageBox({this, QStringLiteral("内存不足,无法保存密码"), LoadResString(kStringCaption)});
        return;
    }
    const bool accepted =
        passwordPage_.VolumeKind() == kVolumeKindStrong
            ? passwordPage_.ValidateStrongPassword(&strongPassword_, &strongPasswordLength_, &hintFlag_, &hint_)
            : passwordPage_.ValidatePassword(key_.get(), &hintFlag_, &hint_);
    if (accepted) {
        completed_ = true;
        EndDialog(IDOK);
    }
}
