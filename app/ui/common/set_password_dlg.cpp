/*
 * Runs the wizards' password page. The constructor hooks the password field to UpdateStrength,
 * OnInitDialog paints an empty rating, and SetVolumeKind re-rates the password for the chosen
 * kind. ValidatePassword and ValidateStrongPassword check in the same order: the code page first,
 * with its own information box, then the matching free function on the three fields, whose nonzero
 * refusal goes to ShowMessage. SetStrength keeps the colour it paints so that StrengthColour can
 * report it.
 */
#include "app/ui/common/set_password_dlg.h"

#include <QLabel>
#include <QLineEdit>

#include "app/show_message.h"
#include "app/workflows/common/password_code_page_check.h"
#include "app/workflows/common/password_rules.h"
#include "platform/ui/message_boxes.h"
#include "res/control_ids.h"
#include "res/dialog_templates.h"
#include "res/string_table.h"

namespace {

using control_ids::kPasswordEdit;
using control_ids::kConfirmationEdit;
using control_ids::kHintEdit;
using control_ids::kStrengthLabel;

}  // namespace

CSetPasswordDlg::CSetPasswordDlg(const PasswordCodePage& codePage, QWidget* wizard)
    : KitDialog(DialogTemplateOf(kDialogPasswordPage), wizard), codePage_(codePage) {
    IgnoreEscapeAndEnter();
    // Only the password's own changes rate it; the confirmation and the hint do not.
    connect(Control<QLineEdit>(kPasswordEdit), &QLineEdit::textChanged, this, [this] { UpdateStrength(); });
}

// Black with the empty word until the first textChanged replaces it with a real rating.
void CSetPasswordDlg::OnInitDialog() { SetStrength(QStringLiteral("空"), QColor(0, 0, 0)); }

void CSetPasswordDlg::SetVolumeKind(uint8_t kind) {
    kind_ = kind;
    UpdateStrength();  // "太长" follows the kind's limit
}

void CSetPasswordDlg::UpdateStrength() {
    const PasswordStrength strength = RatePasswordStrength(Control<QLineEdit>(kPasswordEdit)->text(), codePage_, kind_);
    SetStrength(strength.text, QColor(strength.red, strength.green, strength.blue));
}

// Sets the WindowText colour on a copy of the label's palette and puts that palette back, then
// sets the word. The change-password dialog uses it for its meter too.
void PaintStrengthMeter(QLabel* meter, const QString& text, const QColor& colour) {
    QPalette palette = meter->palette();
    palette.setColor(QPalette::WindowText, colour);
    meter->setPalette(palette);
    meter->setText(text);
}

void CSetPasswordDlg::SetStrength(const QString& text, const QColor& colour) {
    strengthColour_ = colour;
    PaintStrengthMeter(Control<QLabel>(kStrengthLabel), text, colour);
}

// The refusal text is empty when every character fits. Otherwise it is shown, and the caller stops
// before any rule check or key is made.
bool CSetPasswordDlg::PasswordFitsCodePage() {
    if (const QString refusal = PasswordCodePageRefusal(Control<QLineEdit>(kPasswordEdit)->text(), codePage_);
        !refusal.isEmpty()) {
        ui::MessageBox({this, refusal, LoadResString(kStringCaption), ui::MessageIcon::Information,
                        ui::MessageButtons::Ok, 0});
        return false;
    }
    return true;
}

bool CSetPasswordDlg::ValidatePassword(PASSWORD_KEY* key, int32_t* hintFlag, QString* hint) {
    if (!PasswordFitsCodePage()) {
        return false;
    }
    // The :: prefix reaches the free function of the same name, not this member.
    const int refusal = ::ValidatePassword(Control<QLineEdit>(kPasswordEdit)->text(),
                                           Control<QLineEdit>(kConfirmationEdit)->text(),
                                           Control<QLineEdit>(kHintEdit)->text(), key, hintFlag, hint, codePage_);
    if (refusal != 0) {
        ShowMessage(this, refusal);
        return false;
    }
    return true;
}

bool CSetPasswordDlg::ValidateStrongPassword(SecureBuffer* password, size_t* length, int32_t* hintFlag,
                                             QString* hint) {
    if (!PasswordFitsCodePage()) {
        return false;
    }
    const int refusal = ::ValidateStrongPassword(Control<QLineEdit>(kPasswordEdit)->text(),
                                                 Control<QLineEdit>(kConfirmationEdit)->text(),
                                                 Control<QLineEdit>(kHintEdit)->text(), password, length, hintFlag,
                                                 hint, codePage_);
    if (refusal != 0) {
        ShowMessage(this, refusal);
        return false;
    }
    return true;
}
