#include "app/show_message.h"

#include "platform/ui/message_boxes.h"
#include "res/string_table.h"

namespace {

void ShowWithIcon(QWidget* owner, int stringId, ui::MessageIcon icon) {
    ui::MessageBox({owner, LoadResString(stringId), LoadResString(kStringCaption), icon, ui::MessageButtons::Ok,
                    stringId});
}

}  // namespace

void ShowMessage(QWidget* owner, int stringId) { ShowWithIcon(owner, stringId, ui::MessageIcon::Information); }

void ShowErrorMessage(QWidget* owner, int stringId) { ShowWithIcon(owner, stringId, ui::MessageIcon::Error); }
