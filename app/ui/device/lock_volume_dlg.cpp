#include "app/ui/device/lock_volume_dlg.h"

#include <QLabel>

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
    OnCommand(CWizardPages::kBackId, [this] { ShowPage(kLetterPageIndex); });
}

void CLockVolumeDlg::OnInitDialog() {
    pages_.AddPage(letterPage_);
    pages_.AddPage(passwordPage_);
    // Below the password page's controls, inside the frame: the last word on which
    // partition is about to be overwritten.
    deviceNameLabel_ = new QLabel(this);
    deviceNameLabel_->setObjectName(QStringLiteral("deviceName"));
    deviceNameLabel_->setWordWrap(true);
    deviceNameLabel_->setGeometry(MapDialogRect(QRect(14, 120, 292, 30)));
    deviceNameLabel_->setText(QStringLiteral("将加密的设备(其中原有的数据将全部丢失):\n%1")
                                  .arg(deviceName_.isEmpty() ? deviceLabel_ : deviceName_));
    ShowPage(kLetterPageIndex);
    setWindowTitle(QStringLiteral("加密设备 - %1").arg(deviceLabel_));
}

void CLockVolumeDlg::ShowPage(int index) {
    pages_.ShowPage(index);
    deviceNameLabel_->setVisible(index == kPasswordPageIndex);
    deviceNameLabel_->raise();
}

void CLockVolumeDlg::OnNext() {
    if (pages_.Current() == kLetterPageIndex) {
        accessLetter_ = letterPage_.GetAccessLetter();
        ShowPage(kPasswordPageIndex);
        return;
    }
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
        // Without a free letter there is nowhere to reach the volume: nothing is encrypted.
        completed_ = accessLetter_ != 0;
        EndDialog(IDOK);
    }
}
