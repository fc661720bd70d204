/*
 * Shows the device, access letter and hint of a partition encryption and then starts it.
 * SetParameters must run before the dialog initialises, because OnInitDialog reads the procedure's
 * label and the stored letter and hint and then calls StartEncryption.
 */
#include "app/ui/device/lock_volume_create_dlg.h"

#include <QLineEdit>

#include "res/control_ids.h"
#include "res/dialog_templates.h"

namespace {

using control_ids::kAccessEdit;
using control_ids::kDeviceEdit;
using control_ids::kHintEdit;

}  // namespace

CLockVolumeCreateDlg::CLockVolumeCreateDlg(CDriverControl& driver, bool openPath, const HeaderKey& headerKey,
                                           QWidget* parent)
    : CEncryptionProgressDlg(kDialogDeviceProgress, parent), procedure_(driver, *this, openPath, headerKey) {}

void CLockVolumeCreateDlg::SetParameters(uint8_t ownLetter, uint8_t accessLetter, uint64_t partitionLength,
                                         const QString& devicePath, const PASSWORD_KEY& key, int32_t hintFlag,
                                         const QString& hint) {
    procedure_.SetParameters(ownLetter, accessLetter, partitionLength, devicePath, key, hintFlag, hint);
    accessLetter_ = accessLetter;
    // The hint is kept only with a nonzero flag; otherwise the field stays empty.
    hint_ = hintFlag != 0 ? hint : QString();
}

void CLockVolumeCreateDlg::OnInitDialog() {
    Control<QLineEdit>(kDeviceEdit)->setText(procedure_.DeviceLabel());
    // The letter byte becomes a character and a colon: 69 reads as E:.
    Control<QLineEdit>(kAccessEdit)->setText(QString(QChar(accessLetter_)) + QLatin1Char(':'));
    Control<QLineEdit>(kHintEdit)->setText(hint_);
    StartEncryption();
}
