/*
 * Runs the welcome dialog, whose two buttons pick a folder or a device to encrypt. A completed
 * pick ends the dialog with IDOK, so OfferWelcome can read the choice and run the encryption.
 * Cancelling a pick leaves the dialog open. The don't-show box writes the setting at once.
 */
#include "app/ui/wizard_dlg.h"

#include "app/ui/folder_picking.h"
#include "app/ui/workflow_entries.h"
#include "platform/ui/kit_button.h"
#include "platform/ui/res_images.h"
#include "res/control_ids.h"
#include "res/dialog_templates.h"

namespace {

using control_ids::kEncryptFolderButton;
using control_ids::kEncryptDeviceButton;
using control_ids::kDontShowAgainBox;
constexpr int kFolderBitmap = 164;
constexpr int kDeviceBitmap = 162;
constexpr QSize kImageSize(48, 48);

}  // namespace

CWizardDlg::CWizardDlg(ProgramContext& program, QWidget* parent)
    : KitDialog(DialogTemplateOf(kDialogWelcome), parent), program_(program) {
    OnCommand(kEncryptFolderButton, [this] { OnFolder(); });
    OnCommand(kEncryptDeviceButton, [this] { OnDevice(); });
    OnCommand(kDontShowAgainBox, [this] { OnDontShowAgain(); });
}

void CWizardDlg::OnInitDialog() {
    Control<ui::KitButton>(kEncryptFolderButton)
        ->SetImage(ui::ResBitmap(kFolderBitmap), kImageSize, ui::ImagePlacement::Left);
    Control<ui::KitButton>(kEncryptDeviceButton)
        ->SetImage(ui::ResBitmap(kDeviceBitmap), kImageSize, ui::ImagePlacement::Left);
}

// Volumes already mounted are passed to the picker; an empty result keeps the dialog open.
void CWizardDlg::OnFolder() {
    const QString folder = PickFolderToEncrypt(this, program_.volumes.entries);
    if (!folder.isEmpty()) {
        chosenFolder_ = folder;
        EndDialog(IDOK);
    }
}

void CWizardDlg::OnDevice() {
    // The dialog ends only when a device was actually chosen into chosenDevice_.
    if (ChooseDeviceToEncrypt(program_, this, &chosenDevice_)) {
        EndDialog(IDOK);
    }
}

void CWizardDlg::OnDontShowAgain() {
    // Whatever the box shows now: only the settings dialog brings the welcome back.
    program_.settings.SetShowWelcome(0);
    program_.settings.Save();
}
