#include "app/ui/device/lock_volume_dlg.h"

#include "platform/ui/message_boxes.h"
#include "res/dialog_templates.h"
#include "res/string_table.h"

CLockVolumeDlg::CLockVolumeDlg(CDriverControl& driver, const QString& deviceLabel, const PasswordCodePage& codePage,
                               QWidget* parent)
    : KitDialog(DialogTemplateOf(kDialogDeviceWizard), parent),
      deviceLabel_(deviceLabel),
      letterPage_(driver, this),
      passwordPage_(codePage, this) {
    IgnoreEscapeAndEnter();
    OnCommand(CWizardPages::kNextId, [this] { OnNext(); });
    // Back keeps the letter chosen until Next takes it again.
    OnCommand(CWizardPages::kBackId, [this] { pages_.ShowPage(kLetterPageIndex); });
}

void CLockVolumeDlg::OnInitDialog() {
    pages_.AddPage(letterPage_);
    pages_.AddPage(passwordPage_);
    pages_.ShowPage(kLetterPageIndex);
    setWindowTitle(QStringLiteral("加密设备 - %1").arg(deviceLabel_));
}

void CLockVolumeDlg::OnNext() {
    if (pages_.Current() == kLetterPageIndex) {
        accessLetter_ = letterPage_.GetAccessLetter();
        pages_.ShowPage(kPasswordPageIndex);
        return;
    }
    if (key_ == nullptr) {
        // The key lives only in locked memory; without it there is nothing safe to go on with.
        ui::MessageBox({this, QStringLiteral("内存不足,无法保存密码"), LoadResString(kStringCaption)});
        return;
    }
    if (passwordPage_.ValidatePassword(key_.get(), &hintFlag_, &hint_)) {
        // Without a free letter there is nowhere to reach the volume: nothing is encrypted.
        completed_ = accessLetter_ != 0;
        EndDialog(IDOK);
    }
}
