// Page 140, the password page of both encryption wizards: the password, its
// confirmation and a hint, with a strength meter (1032) beside the password that rates
// it on every change. A password becomes bytes in the password code page (the
// PasswordCodePage setting) before it is rated, checked or made a key. The kind of volume
// being made sets the longest password the meter and the check take: 31 bytes for the
// compatible kind, 255 for a strong volume, whose password the page hands out as bytes
// (ValidateStrongPassword) rather than as a key.
//
// A wizard makes the page a child of itself, hosts it with CWizardPages and, when its OK
// is pressed on this page, calls ValidatePassword:
//
//   CSetPasswordDlg passwordPage_{codePage, this};
//   if (passwordPage_.ValidatePassword(key.get(), &hintFlag, &hint)) EndDialog(IDOK);
#pragma once

#include <QColor>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "crypto/secure_memory.h"
#include "formats/mount_request.h"
#include "formats/password_code_page.h"
#include "formats/password_key.h"
#include "platform/ui/kit_dialog.h"

class QLabel;

// Shows a strength rating in a meter label: its word in its colour.
void PaintStrengthMeter(QLabel* meter, const QString& text, const QColor& colour);

class CSetPasswordDlg : public ui::KitDialog {
public:
    CSetPasswordDlg(const PasswordCodePage& codePage, QWidget* wizard);

    // The page's check: true with the key, the hint flag (always 1) and the hint written;
    // otherwise one of the messages 115, 116, 117 or 114 was shown (owner this page) and
    // the outputs are as they were.
    bool ValidatePassword(PASSWORD_KEY* key, int32_t* hintFlag, QString* hint);
    // The same check for a strong volume: the password's bytes (1 to 255) into
    // *password, their number into *length.
    bool ValidateStrongPassword(SecureBuffer* password, size_t* length, int32_t* hintFlag, QString* hint);

    // kVolumeKindCompatible (the default) or kVolumeKindStrong; set before the page shows.
    void SetVolumeKind(uint8_t kind);
    uint8_t VolumeKind() const { return kind_; }

    // The meter's text colour as it stands.
    QColor StrengthColour() const { return strengthColour_; }

protected:
    void OnInitDialog() override;

private:
    void UpdateStrength();
    void SetStrength(const QString& text, const QColor& colour);

    // A character the code page cannot hold would become '?': false after saying so.
    bool PasswordFitsCodePage();

    PasswordCodePage codePage_;
    uint8_t kind_ = kVolumeKindCompatible;
    QColor strengthColour_{0, 0, 0};
};
