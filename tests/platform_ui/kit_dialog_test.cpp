// The dialog kit: windows from templates, commands and keys, timers, the guarded pump,
// menus and bars.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/ui/kit_button.h"
#include "platform/ui/kit_dialog.h"

namespace {

using ui::ControlKind;
using ui::ControlTemplate;

// Each entry gives id, kind, text, then x, y, width and height in dialog units, then style flags.
// The group box has no id and must get an empty object name (checked below). Ids 1 and 2 are the
// buttons the tests treat as OK and Cancel.
constexpr ControlTemplate kControls[] = {
    {ui::kNoControlId, ControlKind::GroupBox, u"选项", 4, 4, 150, 60},
    {1, ControlKind::PushButton, u"确定", 100, 70, 50, 14, ui::kStyleDefaultButton},
    {2, ControlKind::PushButton, u"取消", 154, 70, 50, 14},
    {1001, ControlKind::PushButton, u"执行", 10, 70, 50, 14},
    {1100, ControlKind::CheckBox, u"显示向导对话框", 10, 14, 120, 10},
    {1101, ControlKind::Label, u"隐藏的文字", 10, 28, 120, 8, ui::kStyleHidden},
    {1102, ControlKind::Edit, u"", 10, 40, 80, 12, ui::kStylePassword},
    {1103, ControlKind::ComboBox, u"", 100, 40, 50, 80},
    {1104, ControlKind::ProgressBar, u"", 160, 10, 60, 10, ui::kStyleMarquee | ui::kStyleBorder},
    {1105, ControlKind::ListView, u"", 160, 24, 60, 40, ui::kStyleSingleSelection},
    {1106, ControlKind::RadioButton, u"甲", 160, 70, 30, 10, ui::kStyleDisabled},
};
// Dialog 900, 230 by 90 dialog units, using an 8-point font and a modal frame.
constexpr ui::DialogTemplate kTemplate{900, u"测试", 230, 90, u"MS Shell Dlg", 8, ui::kDialogModalFrame, kControls};

// The empty entry becomes the separator between the two commands.
constexpr ui::MenuItemTemplate kFileItems[] = {{501, u"打开(&O)"}, {}, {502, u"退出(&X)"}};
constexpr ui::MenuItemTemplate kToolItems[] = {{503, u"刷新(&R)"}};
// Top-level items have id 0 and take their popups from the item arrays above.
constexpr ui::MenuItemTemplate kBarItems[] = {{0, u"文件(&F)", kFileItems}, {0, u"工具(&T)", kToolItems}};
constexpr ui::MenuTemplate kMenu{950, kBarItems};

// A dialog whose protected parts the tests drive, recording what reaches it.
class TestDialog : public ui::KitDialog {
public:
    explicit TestDialog(const ui::DialogTemplate& dialogTemplate = kTemplate) : KitDialog(dialogTemplate) {}

    using KitDialog::CreateMenuBar;
    using KitDialog::CreatePopupMenu;
    using KitDialog::CreateStatusBar;
    using KitDialog::IgnoreEscapeAndEnter;
    using KitDialog::KillTimer;
    using KitDialog::MakeRoomForBars;
    using KitDialog::OnCommand;
    using KitDialog::PumpMessages;
    using KitDialog::RunProcedure;
    using KitDialog::SetAnchor;
    using KitDialog::SetStatusPaneText;
    using KitDialog::SetTimer;
    using KitDialog::StatusPaneText;
    using KitDialog::TrackPopupMenu;

    // Each timer id, in the order the ticks arrive. It is recorded before onTimer runs, so the
    // hook sees the current tick already counted.
    std::vector<int> timerTicks;
    // One (id, entering) pair for each hover change that a button reports.
    std::vector<std::pair<int, bool>> hotChanges;
    // Optional hook run after each recorded tick; cases use it to kill or start timers or to end
    // the dialog from inside a tick.
    std::function<void(int)> onTimer;
    // The single command that IsCommandEnabled reports as disabled. No command here uses 0, so 0
    // leaves every command enabled.
    int disabledCommand = 0;
    int initCount = 0;

protected:
    void OnInitDialog() override { ++initCount; }
    void OnTimer(int timerId) override {
        timerTicks.push_back(timerId);
        if (onTimer) onTimer(timerId);
    }
    bool IsCommandEnabled(int command) const override { return command != disabledCommand; }
    void OnButtonHotChanged(int id, bool entering) override { hotChanges.emplace_back(id, entering); }
};

// Runs action from inside the modal loop that the next statement starts.
void WhileModal(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }

// The object name is dlg followed by the template id. Both the dialog size and every control's
// rectangle are the template's dialog units mapped through MapDialogRect. Typed lookups return
// null for an unknown id or the wrong widget type.
TEST(KitDialog, BuildsEveryControlByIdAtItsDialogUnits) {
    TestDialog dialog;
    EXPECT_EQ(dialog.objectName(), "dlg900");
    EXPECT_EQ(dialog.windowTitle(), "测试");
    EXPECT_EQ(dialog.size(), dialog.MapDialogRect(QRect(0, 0, 230, 90)).size());
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "a dialog has a fixed size";

    EXPECT_NE(dialog.Control<QPushButton>(1), nullptr);
    EXPECT_NE(dialog.Control<ui::KitButton>(1001), nullptr);
    EXPECT_NE(dialog.Control<QCheckBox>(1100), nullptr);
    EXPECT_NE(dialog.Control<QLabel>(1101), nullptr);
    EXPECT_NE(dialog.Control<QLineEdit>(1102), nullptr);
    EXPECT_NE(dialog.Control<QComboBox>(1103), nullptr);
    EXPECT_NE(dialog.Control<QProgressBar>(1104), nullptr);
    EXPECT_NE(dialog.Control<QTableWidget>(1105), nullptr);
    EXPECT_NE(dialog.Control<QRadioButton>(1106), nullptr);
    EXPECT_EQ(dialog.Control<QCheckBox>(1001), nullptr) << "a control of another type is not found";
    EXPECT_EQ(dialog.Control(4242), nullptr);
    ASSERT_EQ(dialog.findChildren<QGroupBox*>().size(), 1);
    EXPECT_TRUE(dialog.findChildren<QGroupBox*>().front()->objectName().isEmpty());

    for (const ControlTemplate& control : kControls) {
        if (control.id == ui::kNoControlId) continue;
        QWidget* widget = dialog.Control(control.id);
        const QRect expected = dialog.MapDialogRect(QRect(control.x, control.y, control.cx, control.cy));
        EXPECT_EQ(widget->pos(), expected.topLeft()) << control.id;
        EXPECT_EQ(widget->width(), expected.width()) << control.id;
        // A combo box's template height covers its drop-down list, so only its position and width
        // are compared here.
        if (control.kind != ControlKind::ComboBox) {
            EXPECT_EQ(widget->height(), expected.height()) << control.id;
        }
    }
    EXPECT_LT(dialog.Control(1103)->height(), dialog.MapDialogRect(QRect(0, 0, 50, 80)).height())
        << "a closed drop-down is one line high, not its list's height";

    EXPECT_TRUE(dialog.Control(1101)->isHidden());
    EXPECT_FALSE(dialog.Control(1106)->isEnabled());
    EXPECT_EQ(dialog.Control<QLineEdit>(1102)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.Control<QProgressBar>(1104)->maximum(), 0) << "a marquee runs without a range";
    EXPECT_TRUE(dialog.Control<QPushButton>(1)->isDefault());
    EXPECT_EQ(dialog.Control<QTableWidget>(1105)->selectionMode(), QAbstractItemView::SingleSelection);
}

// Only the font size changes, from 8 to 16 points. Larger base units must then widen both the
// dialog and its controls.
TEST(KitDialog, ABiggerFontMakesABiggerDialogOfTheSameShape) {
    ui::DialogTemplate larger = kTemplate;
    larger.fontPoints = 16;
    TestDialog small;
    TestDialog large(larger);
    EXPECT_GT(large.BaseUnits().x, small.BaseUnits().x);
    EXPECT_GT(large.BaseUnits().y, small.BaseUnits().y);
    EXPECT_GT(large.width(), small.width());
    EXPECT_GT(large.Control(1100)->width(), small.Control(1100)->width());
}

// A real click and a DispatchCommand call each run the handler for 1001 once, giving 2 runs. An id
// with no handler is ignored. Button 1 has no handler and ends the modal loop with IDOK.
TEST(KitDialog, CommandsReachTheirHandlersById) {
    TestDialog dialog;
    int runs = 0;
    dialog.OnCommand(1001, [&] { ++runs; });
    WhileModal([&] {
        QTest::mouseClick(dialog.Control<QPushButton>(1001), Qt::LeftButton);
        dialog.DispatchCommand(1001);
        dialog.DispatchCommand(777);  // nothing bound: nothing happens
        QTest::mouseClick(dialog.Control<QPushButton>(1), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK) << "button 1 without a handler ends the dialog with IDOK";
    EXPECT_EQ(runs, 2);
    // OnInitDialog ran exactly once for the one DoModal.
    EXPECT_EQ(dialog.initCount, 1);
}

TEST(KitDialog, CheckBoxClicksAreCommandsToo) {
    TestDialog dialog;
    int clicks = 0;
    dialog.OnCommand(1100, [&] { ++clicks; });
    // Shown without a modal loop, so the clicks are delivered directly. The second click unchecks
    // the box again.
    dialog.show();
    QTest::mouseClick(dialog.Control<QCheckBox>(1100), Qt::LeftButton);
    QTest::mouseClick(dialog.Control<QCheckBox>(1100), Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(dialog.Control<QCheckBox>(1100)->isChecked()) << "an automatic box toggles itself";
}

// Each case uses a fresh dialog. The cancel handler must end the dialog itself, and cancels == 1
// shows that every route sends IDCANCEL exactly once.
TEST(KitDialog, EscapeAndTheCloseBoxAreCancel) {
    struct Case {
        const char* name;
        std::function<void(TestDialog&)> close;
    };
    const Case cases[] = {
        {"Esc", [](TestDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close box", [](TestDialog& d) { d.close(); }},
        {"button 2", [](TestDialog& d) { QTest::mouseClick(d.Control<QPushButton>(2), Qt::LeftButton); }},
    };
    for (const Case& c : cases) {
        TestDialog dialog;
        int cancels = 0;
        dialog.OnCommand(IDCANCEL, [&] {
            ++cancels;
            dialog.EndDialog(IDCANCEL);
        });
        WhileModal([&] { c.close(dialog); });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL) << c.name;
        EXPECT_EQ(cancels, 1) << c.name;
    }
}

// After IgnoreEscapeAndEnter, Esc, Return on the focused Cancel button and Enter on the dialog all
// leave it open. Only the explicit EndDialog(42) ends the loop, and its value becomes DoModal's
// result.
TEST(KitDialog, IgnoringEscapeAndEnterKeepsTheDialogOpen) {
    TestDialog dialog;
    dialog.IgnoreEscapeAndEnter();
    int oks = 0;
    dialog.OnCommand(IDOK, [&] { ++oks; });
    WhileModal([&] {
        QTest::keyClick(&dialog, Qt::Key_Escape);
        dialog.Control<QPushButton>(2)->setFocus();
        QTest::keyClick(dialog.Control<QPushButton>(2), Qt::Key_Return);
        QTest::keyClick(&dialog, Qt::Key_Enter);
        EXPECT_TRUE(dialog.isVisible());
        dialog.EndDialog(42);
    });
    EXPECT_EQ(dialog.DoModal(), 42);
    EXPECT_EQ(oks, 0) << "Enter pressed no button";
}

// Timer 7 ticks every millisecond. On its third tick the hook kills it and starts timer 8, which
// kills itself and ends the dialog. The exact sequence 7, 7, 7, 8 shows that no tick arrives after
// KillTimer.
TEST(KitDialog, TimersTickByTheirOwnIdsUntilKilled) {
    TestDialog dialog;
    dialog.onTimer = [&](int id) {
        if (id == 7 && std::count(dialog.timerTicks.begin(), dialog.timerTicks.end(), 7) == 3) {
            dialog.KillTimer(7);
            dialog.SetTimer(8, 1);
        }
        if (id == 8) {
            dialog.KillTimer(8);
            dialog.EndDialog(IDOK);
        }
    };
    dialog.SetTimer(7, 1);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.timerTicks, (std::vector<int>{7, 7, 7, 8}));
}

// Inside a running procedure, a nested RunProcedure returns false. reentered starts as true, so
// the final false can only come from that call. The click, Esc and close all do nothing, and
// EndDialog(IDOK) takes effect only after the procedure returns, which is why DoModal still gives
// IDOK.
TEST(KitDialog, AProcedureCannotBeReenteredClosedOrInterrupted) {
    TestDialog dialog;
    int clicks = 0;
    bool reentered = true;
    bool ticked = false;
    dialog.OnCommand(1001, [&] { ++clicks; });
    dialog.onTimer = [&](int) { ticked = true; };
    WhileModal([&] {
        dialog.RunProcedure([&] {
            reentered = dialog.RunProcedure([] {});
            EXPECT_TRUE(dialog.IsRunningProcedure());
            QTest::mouseClick(dialog.Control<QPushButton>(1001), Qt::LeftButton);
            QTest::keyClick(&dialog, Qt::Key_Escape);
            dialog.close();
            dialog.EndDialog(IDOK);  // held until the procedure returns
            dialog.SetTimer(3, 1);
            // PumpMessages keeps delivering timer ticks, and onTimer sets ticked, so this loop
            // ends after the first tick of timer 3.
            while (!ticked) {
                dialog.PumpMessages();  // the timer still runs inside the pump
            }
            dialog.KillTimer(3);
            EXPECT_TRUE(dialog.isVisible()) << "nothing closed the dialog under the procedure";
        });
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_FALSE(reentered);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(dialog.IsRunningProcedure());
}

// The procedure deletes its own dialog, and RunProcedure must still return true without the test
// crashing.
TEST(KitDialog, AProcedureWhoseDialogIsDeletedReturnsSafely) {
    auto* dialog = new TestDialog;
    bool ran = false;
    EXPECT_TRUE(dialog->RunProcedure([&] {
        ran = true;
        delete dialog;
    }));
    EXPECT_TRUE(ran);
}

// The bar takes its object name from the menu id, and each command action is named by CommandName,
// so findChild finds it anywhere under the dialog. Showing the File menu updates the enabled state
// across the whole bar, including the Tools command. UpdateMenuCommands runs the same pass
// directly.
TEST(KitDialog, MenuBarCommandsAreNamedDispatchedAndEnabledById) {
    TestDialog dialog;
    QMenuBar* bar = dialog.CreateMenuBar(kMenu);
    EXPECT_EQ(bar->objectName(), "menu950");
    ASSERT_EQ(bar->actions().size(), 2);
    EXPECT_EQ(bar->actions()[0]->text(), "文件(&F)");
    QMenu* file = bar->actions()[0]->menu();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->actions().size(), 3);
    EXPECT_TRUE(file->actions()[1]->isSeparator());

    QAction* open = dialog.findChild<QAction*>(ui::CommandName(501));
    QAction* refresh = dialog.findChild<QAction*>(ui::CommandName(503));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(open->text(), "打开(&O)");

    std::vector<int> dispatched;
    dialog.OnCommand(501, [&] { dispatched.push_back(501); });
    dialog.OnCommand(503, [&] { dispatched.push_back(503); });
    dialog.disabledCommand = 503;
    emit file->aboutToShow();  // what opening a menu does
    EXPECT_TRUE(open->isEnabled());
    EXPECT_FALSE(refresh->isEnabled()) << "the pass covers every menu of the bar";
    dialog.disabledCommand = 0;
    dialog.UpdateMenuCommands();
    EXPECT_TRUE(refresh->isEnabled());
    open->trigger();
    refresh->trigger();
    EXPECT_EQ(dispatched, (std::vector<int>{501, 503}));
}

// The popup's loop runs inside TrackPopupMenu, so the zero-delay timer drives it. With 501
// disabled, Down lands on 502, and Return must dispatch 502 exactly once.
TEST(KitDialog, APopupDispatchesTheCommandChosenOnlyOnce) {
    TestDialog dialog;
    dialog.show();
    std::vector<int> dispatched;
    dialog.OnCommand(501, [&] { dispatched.push_back(501); });
    dialog.OnCommand(502, [&] { dispatched.push_back(502); });
    const std::unique_ptr<QMenu> menu = dialog.CreatePopupMenu(kBarItems[0]);
    menu->findChild<QAction*>(ui::CommandName(501))->setEnabled(false);
    QTimer::singleShot(0, [&] {
        QMenu* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_EQ(shown, menu.get());
        QTest::keyClick(shown, Qt::Key_Down);  // the disabled first item is skipped
        QTest::keyClick(shown, Qt::Key_Return);
    });
    dialog.TrackPopupMenu(menu.get(), dialog.mapToGlobal(QPoint(10, 10)));
    EXPECT_EQ(dispatched, (std::vector<int>{502}));
}

// MakeRoomForBars grows the height by the menu bar plus the status bar and leaves the width alone.
// The bar goes at the top and the status bar across the full bottom. With no change in width, only
// the list's vertical fractions matter: its top stays put and its bottom moves by half the growth,
// so 42 pixels of bars move it by 21.
TEST(KitDialog, BarsGetTheirRoomAndAnchoredControlsFollow) {
    TestDialog dialog;
    const QSize before = dialog.size();
    const QRect listBefore = dialog.Control(1105)->geometry();
    const QRect buttonBefore = dialog.Control(1001)->geometry();
    QMenuBar* bar = dialog.CreateMenuBar(kMenu);
    // The status bar is named from id 0xE801 through ControlName and starts with the given text.
    QStatusBar* status = dialog.CreateStatusBar(0xE801, "就绪");
    dialog.SetAnchor(1105, 0.5, 0, 0.5, 0.5);
    dialog.MakeRoomForBars();

    const int grown = bar->height() + status->height();
    EXPECT_EQ(dialog.size(), QSize(before.width(), before.height() + grown));
    EXPECT_EQ(bar->geometry(), QRect(0, 0, before.width(), bar->sizeHint().height()));
    EXPECT_EQ(status->geometry().bottom(), dialog.height() - 1);
    EXPECT_EQ(status->width(), dialog.width());
    EXPECT_EQ(status->objectName(), ui::ControlName(0xE801));
    EXPECT_EQ(dialog.Control(1105)->geometry(), listBefore.adjusted(0, 0, 0, qRound(0.5 * grown)));
    EXPECT_EQ(dialog.Control(1001)->geometry(), buttonBefore) << "a control without an anchor stays";

    EXPECT_EQ(dialog.StatusPaneText(), "就绪");
    dialog.SetStatusPaneText("别的");
    EXPECT_EQ(dialog.StatusPaneText(), "别的");
}

// Synthetic enter and leave events sent straight to the button must each report one change,
// entering first.
TEST(KitButton, ReportsThePointerEnteringAndLeaving) {
    TestDialog dialog;
    dialog.show();
    auto* button = dialog.Control<ui::KitButton>(1001);
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &enter);
    QApplication::sendEvent(button, &leave);
    EXPECT_EQ(dialog.hotChanges, (std::vector<std::pair<int, bool>>{{1001, true}, {1001, false}}));
}

// The same 120 by 80 button is given a 32 by 32 red picture. Above puts it across the top, sampled
// at (60, 20); Left puts it on the left, sampled at (20, 40). The sample point is scaled by the
// grab's device pixel ratio.
TEST(KitButton, DrawsItsPictureWhereAskedAndKeepsItsText) {
    TestDialog dialog;
    auto* button = dialog.Control<ui::KitButton>(1001);
    button->resize(120, 80);
    QPixmap picture(32, 32);
    picture.fill(Qt::red);
    for (const ui::ImagePlacement placement : {ui::ImagePlacement::Above, ui::ImagePlacement::Left}) {
        button->SetImage(picture, QSize(32, 32), placement);
        const QImage drawn = button->grab().toImage();
        const QPoint expected = placement == ui::ImagePlacement::Above ? QPoint(60, 20) : QPoint(20, 40);
        EXPECT_EQ(drawn.pixelColor(expected * drawn.devicePixelRatio()), QColor(Qt::red))
            << (placement == ui::ImagePlacement::Above ? "above" : "left");
    }
    // Setting a picture leaves the button's text as it was.
    EXPECT_EQ(button->text(), "执行");
}

}  // namespace
