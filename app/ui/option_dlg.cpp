#include "app/ui/option_dlg.h"

#include <QCheckBox>

#include "res/dialog_templates.h"

namespace {

constexpr int kShowWelcomeBox = 1044;
constexpr int kOpenPathBox = 1045;

}  // namespace

COptionDlg::COptionDlg(CAppSettings& settings, QWidget* parent)
    : KitDialog(DialogTemplateOf(kDialogOptions), parent), settings_(settings) {
    OnCommand(IDOK, [this] { OnOK(); });
}

void COptionDlg::OnInitDialog() {
    Control<QCheckBox>(kShowWelcomeBox)->setChecked(settings_.GetShowWelcome() != 0);
    Control<QCheckBox>(kOpenPathBox)->setChecked(settings_.GetOpenPath() != 0);
}

void COptionDlg::OnOK() {
    settings_.SetShowWelcome(Control<QCheckBox>(kShowWelcomeBox)->isChecked() ? 1 : 0);
    settings_.SetOpenPath(Control<QCheckBox>(kOpenPathBox)->isChecked() ? 1 : 0);
    settings_.Save();  // a failed save is not reported; the values hold for this run
    EndDialog(IDOK);
}
