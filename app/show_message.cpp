/*
 * Shows string-table messages in a message box with the program's caption and only an OK button,
 * with the icon chosen per call. The string id goes to the box along with its text. The
 * driver-not-started message adds a fixed line on how to start the driver host.
 */
#include "app/show_message.h"

#include "platform/ui/message_boxes.h"
#include "res/string_table.h"

namespace {

void ShowWithIcon(QWidget* owner, int stringId, ui::MessageIcon icon) {
    ui::MessageBox({owner, LoadResString(stringId), LoadResString(kStringCaption), icon, ui::MessageButtons::Ok,
                    stringId});
}

// How the driver host is started, from a terminal, as root.
constexpr char16_t kStartDriverText[] = u"请以管理员身份启动驱动服务: systemctl start nimbrel(或者 nimbrel --daemon)";

}  // namespace

void ShowMessage(QWidget* owner, int stringId) { ShowWithIcon(owner, stringId, ui::MessageIcon::Information); }

void ShowErrorMessage(QWidget* owner, int stringId) { ShowWithIcon(owner, stringId, ui::MessageIcon::Error); }

QString DriverNotStartedText() {
    // A line break joins the table's text and the start instructions, so the box shows them on
    // separate lines.
    return LoadResString(kStringDriverNotStarted) + QLatin1Char('\n') + QString::fromUtf16(kStartDriverText);
}

void ShowDriverNotStarted(QWidget* owner, bool fatal) {
    // fatal only picks the icon, and the text, caption and button are the same either way.
    ui::MessageBox({owner, DriverNotStartedText(), LoadResString(kStringCaption),
                    fatal ? ui::MessageIcon::Error : ui::MessageIcon::Information, ui::MessageButtons::Ok,
                    kStringDriverNotStarted});
}
