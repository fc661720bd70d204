#include "app/ui/dismount_dlg.h"

#include "app/shell/unmounting.h"
#include "res/dialog_templates.h"

namespace {

constexpr int kTickTimer = 1;

}  // namespace

CDismountDlg::CDismountDlg(CDriverControl& driver, uint8_t letter, int budget, QWidget* parent)
    : KitDialog(DialogTemplateOf(kDialogDismount), parent), driver_(driver), letter_(letter), budget_(budget) {}

void CDismountDlg::OnInitDialog() {
    // The bar (kDismountProgressBar) runs by its marquee style from the start.
    SetTimer(kTickTimer, kDismountTickMs);
}

void CDismountDlg::OnTimer(int timerId) {
    if (timerId != kTickTimer) {
        return;
    }
    // One attempt; when files are still open it waits 500 ms itself.
    if (driver_.LockAndDismount(letter_, 1)) {
        succeeded_ = true;
        KillTimer(kTickTimer);
        EndDialog(IDOK);
        return;
    }
    budget_ -= kDismountTickCost;
    if (budget_ <= 0) {
        KillTimer(kTickTimer);
        EndDialog(IDCANCEL);
    }
}
