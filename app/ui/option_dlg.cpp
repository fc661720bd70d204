/*
 * Shows the program's settings from CAppSettings as check boxes and a minutes field, and writes
 * them back on OK. OnInitDialog fills the controls from the settings. OnOK, bound to IDOK in the
 * constructor, sets and saves the first three values, then sets the unmount rules and stores them
 * with SaveUnmountRules before ending the dialog. Nothing is written unless OnOK runs.
 */
#include "app/ui/option_dlg.h"

#include <QCheckBox>
#include <QIntValidator>
#include <QLineEdit>

#include "res/control_ids.h"
#include "res/dialog_templates.h"

namespace {

using control_ids::kShowWelcomeBox;
using control_ids::kOpenPathBox;
using control_ids::kAutoUnmountMinutesEdit;
using control_ids::kUnmountBeforeSleepBox;
using control_ids::kUnmountAtLogoutBox;
using control_ids::kStrongVolumesBox;
// Up to five digits: about ten weeks, longer than any machine stays idle unlocked on purpose.
constexpr int kMostAutoUnmountMinutes = 99999;

}  // namespace

COptionDlg::COptionDlg(CAppSettings& settings, QWidget* parent)
    : KitDialog(DialogTemplateOf(kDialogOptions), parent), settings_(settings) {
    OnCommand(IDOK, [this] { OnOK(); });
}

void COptionDlg::OnInitDialog() {
    // Any nonzero stored value shows as checked; the strong-volumes setting is already a bool.
    Control<QCheckBox>(kShowWelcomeBox)->setChecked(settings_.GetShowWelcome() != 0);
    Control<QCheckBox>(kOpenPathBox)->setChecked(settings_.GetOpenPath() != 0);
    Control<QCheckBox>(kStrongVolumesBox)->setChecked(settings_.GetStrongVolumes());

    auto* minutes = Control<QLineEdit>(kAutoUnmountMinutesEdit);
    // The validator accepts only whole numbers from 0 to kMostAutoUnmountMinutes, and the length
    // cap stops at five characters, so the text always fits an int.
    minutes->setValidator(new QIntValidator(0, kMostAutoUnmountMinutes, minutes));
    minutes->setMaxLength(5);
    minutes->setText(QString::number(settings_.GetAutoUnmountMinutes()));
    Control<QCheckBox>(kUnmountBeforeSleepBox)->setChecked(settings_.GetUnmountBeforeSleep() != 0);
    Control<QCheckBox>(kUnmountAtLogoutBox)->setChecked(settings_.GetUnmountAtLogout() != 0);
}

void COptionDlg::OnOK() {
    // Check boxes are stored as 1 or 0.
    settings_.SetShowWelcome(Control<QCheckBox>(kShowWelcomeBox)->isChecked() ? 1 : 0);
    settings_.SetOpenPath(Control<QCheckBox>(kOpenPathBox)->isChecked() ? 1 : 0);
    settings_.SetStrongVolumes(Control<QCheckBox>(kStrongVolumesBox)->isChecked());
    settings_.Save();  // a failed save is not reported; the values hold for this run
    // An empty field is never, as 0 is.
    settings_.SetAutoUnmountMinutes(Control<QLineEdit>(kAutoUnmountMinutesEdit)->text().toInt());
    settings_.SetUnmountBeforeSleep(Control<QCheckBox>(kUnmountBeforeSleepBox)->isChecked() ? 1 : 0);
    settings_.SetUnmountAtLogout(Control<QCheckBox>(kUnmountAtLogoutBox)->isChecked() ? 1 : 0);
    settings_.SaveUnmountRules();
    EndDialog(IDOK);
}
