/*
 * Fills the letter list with the letters free when the page initialises and selects the first one.
 * GetAccessLetter turns the current text back into a letter through the free function of the same
 * name.
 */
#include "app/ui/device/lock_volume_letter.h"

#include <QComboBox>

#include "app/workflows/device/free_letters.h"
#include "res/control_ids.h"
#include "res/dialog_templates.h"

namespace {

using control_ids::kLetterList;

}  // namespace

CLockVolumeLetter::CLockVolumeLetter(CDriverControl& driver, QWidget* wizard)
    : KitDialog(DialogTemplateOf(kDialogLetterPage), wizard), driver_(driver) {}

void CLockVolumeLetter::OnInitDialog() {
    IgnoreEscapeAndEnter();
    QComboBox* letters = Control<QComboBox>(kLetterList);
    letters->addItems(FillFreeLetters(driver_));
    // An empty list keeps no selection, so its current text is empty when read.
    if (letters->count() > 0) {
        letters->setCurrentIndex(0);
    }
}

uint8_t CLockVolumeLetter::GetAccessLetter() const {
    return ::GetAccessLetter(Control<QComboBox>(kLetterList)->currentText());
}
