// Page 140, the password page of both encryption wizards: the password, its
// confirmation and a hint, with a strength meter (1032) beside the password that rates
// it on every change. A password becomes bytes in the password code page (the
// PasswordCodePage setting) before it is rated, checked or made a key.
//
// A wizard makes the page a child of itself, hosts it with CWizardPages and, when its OK
// is pressed on this page, calls ValidatePassword:
//
//   CSetPasswordDlg passwordPage_{codePage, this};
//   if (passwordPage_.ValidatePassword(key.get(), &hintFlag, &hint)) EndDialog(IDOK);
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>

#include "formats/password_code_page.h"
#include "formats/password_key.h"
#include "platform/ui/kit_dialog.h"

class CSetPasswordDlg : public ui::KitDialog {
public:
    CSetPasswordDlg(const PasswordCodePage& codePage, QWidget* wizard);

    // The page's check: true with the key, the hint flag (always 1) and the hint written;
    // otherwise one of the messages 115, 116, 117 or 114 was shown (owner this page) and
    // the outputs are as they were.
    bool ValidatePassword(PASSWORD_KEY* key, int32_t* hintFlag, QString* hint);

    // The meter's text colour as it stands.
    QColor StrengthColour() const { return strengthColour_; }

protected:
    void OnInitDialog() override;

private:
    void UpdateStrength();
    void SetStrength(const QString& text, const QColor& colour);

    PasswordCodePage codePage_;
    QColor strengthColour_{0, 0, 0};
};
