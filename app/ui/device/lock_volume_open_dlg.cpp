/*
 * Mounts an encrypted partition again. SetPartition must come first; OnInitDialog then fills the
 * free letters and loads the record, hiding the hint controls when the hint is empty. OnOK hands
 * the chosen letter and the password to the procedure and wipes its own copy of the text. The
 * procedure's messages go through user_, which is declared before procedure_, so it exists when
 * procedure_ is built with it.
 */
#include "app/ui/device/lock_volume_open_dlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include "app/workflows/device/free_letters.h"
#include "res/control_ids.h"
#include "res/dialog_templates.h"

namespace {

using control_ids::kLetterList;
using control_ids::kPasswordEdit;
using control_ids::kHintLabel;
using control_ids::kHintEdit;

}  // namespace

CLockVolumeOpenDlg::CLockVolumeOpenDlg(CDriverControl& driver, bool openPath, const HeaderKey& headerKey,
                                       const PasswordCodePage& codePage, QWidget* parent)
    : KitDialog(DialogTemplateOf(kDialogDeviceMount), parent),
      driver_(driver),
      procedure_(driver, user_, openPath, headerKey, codePage) {
    OnCommand(IDOK, [this] { OnOK(); });
}

void CLockVolumeOpenDlg::SetPartition(uint8_t ownLetter, uint64_t partitionLength, const QString& devicePath) {
    procedure_.SetPartition(ownLetter, devicePath, partitionLength);
}

void CLockVolumeOpenDlg::OnInitDialog() {
    setWindowTitle(QStringLiteral("加载已加密设备 - %1").arg(procedure_.DeviceLabel()));
    QComboBox* letters = Control<QComboBox>(kLetterList);
    letters->addItems(FillFreeLetters(driver_));
    if (letters->count() > 0) {
        letters->setCurrentIndex(0);
    }
    if (!procedure_.LoadRecord()) {
        // The damaged-record message has been shown; the dialog closes as soon as it runs.
        QTimer::singleShot(0, this, [this] { DispatchCommand(IDCANCEL); });
        return;
    }
    const QString hint = procedure_.Hint();
    if (hint.isEmpty()) {
        Control(kHintEdit)->hide();
        Control(kHintLabel)->hide();
    } else {
        Control<QPlainTextEdit>(kHintEdit)->setPlainText(hint);
    }
    Control(kPasswordEdit)->setFocus();
}

void CLockVolumeOpenDlg::OnOK() {
    QString password = Control<QLineEdit>(kPasswordEdit)->text();
    const uint8_t accessLetter = GetAccessLetter(Control<QComboBox>(kLetterList)->currentText());
    const bool mounted = procedure_.Accept(accessLetter, password);
    // Wiped whether or not the mount succeeded; on failure the dialog stays open for another try.
    password.fill(QChar(0));
    if (mounted) {
        EndDialog(IDOK);
    }
}
