#include "app/ui/device/lock_volume_create_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include "res/control_ids.h"
#include "res/dialog_templates.h"

namespace {

using control_ids::kDeviceEdit;
using control_ids::kAccessEdit;
using control_ids::kHintEdit;
using control_ids::kStatusText;
using control_ids::kProgressBar;
using control_ids::kPercentText;

constexpr int kStartTimer = 1;
constexpr int kStartDelayMs = 200;

}  // namespace

CLockVolumeCreateDlg::CLockVolumeCreateDlg(CDriverControl& driver, bool openPath, const HeaderKey& headerKey,
                                           QWidget* parent)
    : KitDialog(DialogTemplateOf(kDialogDeviceProgress), parent),
      procedure_(driver, user_, openPath, headerKey) {
    // Nothing but the procedure ends this dialog.
    OnCommands({IDOK, IDCANCEL}, [] {});
}

void CLockVolumeCreateDlg::SetParameters(uint8_t ownLetter, uint8_t accessLetter, uint64_t partitionLength,
                                         const QString& devicePath, const PASSWORD_KEY& key, int32_t hintFlag,
                                         const QString& hint) {
    procedure_.SetParameters(ownLetter, accessLetter, partitionLength, devicePath, key, hintFlag, hint);
    accessLetter_ = accessLetter;
    hint_ = hintFlag != 0 ? hint : QString();
}

void CLockVolumeCreateDlg::OnInitDialog() {
    IgnoreEscapeAndEnter();
    Control<QLineEdit>(kDeviceEdit)->setText(procedure_.DeviceLabel());
    Control<QLineEdit>(kAccessEdit)->setText(QString(QChar(accessLetter_)) + QLatin1Char(':'));
    Control<QLineEdit>(kHintEdit)->setText(hint_);
    Control<QLabel>(kStatusText)->clear();
    QProgressBar* bar = Control<QProgressBar>(kProgressBar);
    bar->setRange(0, 100);
    bar->setValue(0);
    Control<QLabel>(kPercentText)->setText(QStringLiteral("0%"));
    SetTimer(kStartTimer, kStartDelayMs);
}

void CLockVolumeCreateDlg::OnTimer(int timerId) {
    if (timerId != kStartTimer) {
        return;
    }
    KillTimer(kStartTimer);  // runs once
    int result = IDCANCEL;
    RunProcedure([&] { result = procedure_.EncryptDevice(); });
    EndDialog(result);
}

void CLockVolumeCreateDlg::ShowProgress(const QString& status, int percent) {
    Control<QLabel>(kPercentText)->setText(QStringLiteral("%1%").arg(percent));
    Control<QLabel>(kStatusText)->setText(status);
    Control<QProgressBar>(kProgressBar)->setValue(percent);
    PumpMessages();
}
