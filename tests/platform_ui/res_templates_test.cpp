// Every dialog template of the program, built with the dialog font: each control lies
// within its dialog, ids are unique, and every text fits its control whole.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include <set>

#include "platform/ui/kit_dialog.h"
#include "res/dialog_templates.h"

namespace {

// The width a button's text needs: its widest line and the style's margins.
int NeededButtonWidth(const QPushButton& button) {
    int widest = 0;
    for (const QString& line : button.text().split('\n')) {
        // Ampersands are removed before measuring because they mark the mnemonic and are not
        // drawn, so "&Open" is measured as "Open".
        widest = std::max(widest, button.fontMetrics().horizontalAdvance(QString(line).remove('&')));
    }
    // The margin counts on both sides: a widest line of 40 pixels with a PM_ButtonMargin of 6
    // needs 52.
    return widest + 2 * button.style()->pixelMetric(QStyle::PM_ButtonMargin);
}

TEST(DialogTemplates, EveryControlFitsItsDialogAndItsText) {
    // With no templates the loop below would pass without checking anything.
    ASSERT_FALSE(AllDialogTemplates().empty());
    for (const ui::DialogTemplate* dialogTemplate : AllDialogTemplates()) {
        SCOPED_TRACE(dialogTemplate->id);
        ui::KitDialog dialog(*dialogTemplate);
        const QRect client = dialog.rect();
        std::set<int> ids;
        for (const ui::ControlTemplate& control : dialogTemplate->controls) {
            SCOPED_TRACE(control.id);
            // The check is made in the template's own dialog units, before any mapping to pixels,
            // against the dialog's template size.
            const QRect units(control.x, control.y, control.cx, control.cy);
            EXPECT_TRUE(QRect(0, 0, dialogTemplate->cx, dialogTemplate->cy).contains(units));
            // Controls with kNoControlId are checked only for bounds. Several may share that id,
            // and Control cannot look them up, so they skip the uniqueness check.
            if (control.id == ui::kNoControlId) {
                continue;
            }
            EXPECT_TRUE(ids.insert(control.id).second) << "duplicate id";
            // ASSERT_NE returns from the whole test, so a missing control ends every later
            // dialog's checks too.
            QWidget* widget = dialog.Control(control.id);
            ASSERT_NE(widget, nullptr);
            // The same rule again, now in pixels after the dialog font has mapped the units.
            EXPECT_TRUE(client.contains(widget->geometry()));
            if (auto* box = qobject_cast<QCheckBox*>(widget)) {
                EXPECT_LE(box->sizeHint().width(), box->width()) << box->text().toStdString();
                EXPECT_LE(box->fontMetrics().height(), box->height());
            } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
                EXPECT_LE(NeededButtonWidth(*button), button->width()) << button->text().toStdString();
                // A button's line count is one more than its newlines: "Save\nAll" has 2 lines, so
                // the height must hold two font heights.
                const int lines = static_cast<int>(button->text().count('\n')) + 1;
                EXPECT_LE(lines * button->fontMetrics().height(), button->height()) << button->text().toStdString();
            } else if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && !label->text().isEmpty()) {
                // heightForWidth is the height the label's text takes when laid out at the label's
                // present width.
                EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->text().toStdString();
            }
        }
    }
}

TEST(DialogTemplates, MenusNameTheirCommands) {
    const ui::MenuTemplate& main = MenuTemplateOf(kMenuMain);
    // Commands are gathered from the items of all three popups, and a command that appears twice
    // fails at its second appearance.
    ASSERT_EQ(main.items.size(), 3u);
    std::set<int> commands;
    for (const ui::MenuItemTemplate& popup : main.items) {
        for (const ui::MenuItemTemplate& item : popup.items) {
            if (!item.IsSeparator()) {
                EXPECT_TRUE(commands.insert(item.command).second) << item.command;
            }
        }
    }
    // Sets compare without regard to order, so both a missing command and an extra one fail here.
    EXPECT_EQ(commands, (std::set<int>{32774, 32775, 32776, 32777, 32779, 32771, 32790, 32780, 32773, 32784}));
    const ui::MenuTemplate& list = MenuTemplateOf(kMenuList);
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].text, u"List");
    ASSERT_EQ(list.items[0].items.size(), 6u);
    EXPECT_TRUE(list.items[0].items[1].IsSeparator());
    // A strong volume's password, apart after the unmount commands.
    EXPECT_TRUE(list.items[0].items[4].IsSeparator());
    EXPECT_EQ(list.items[0].items[5].command, 32792);
    EXPECT_EQ(list.items[0].items[5].text, u"修改密码(&C)");
}

}  // namespace
