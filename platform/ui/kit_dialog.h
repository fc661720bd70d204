// The kit's dialog: a window built from a numbered template, whose controls are found by
// id and whose commands (buttons, menu items) reach handlers bound by id.
//
//   class CAboutDlg : public ui::KitDialog {
//   public:
//       CAboutDlg() : KitDialog(DialogTemplateOf(kDialogAbout)) {}
//   };
//   CAboutDlg().DoModal();
//
// Names: a control is the child named "ctl<id>" (ControlName), a menu command the action
// named "cmd<id>" (CommandName), so code and tests find both by the template's numbers.
//
// Commands: a click on button N and a menu item N both dispatch command N. OnCommand
// binds a handler; without one, IDOK ends the dialog with IDOK and IDCANCEL with
// IDCANCEL. Esc and the close box dispatch IDCANCEL.
//
// Long procedures: RunProcedure runs one while the dialog stays alive (PumpMessages
// inside it lets the window paint and its timers run). While it runs the dialog drops
// every command, cannot be closed, and an EndDialog waits until the procedure returns.
#pragma once

#include <QDialog>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "platform/ui/dialog_units.h"
#include "res/dialog_results.h"
#include "res/template_types.h"

class QMenuBar;
class QStatusBar;
class QLabel;

namespace ui {

QString ControlName(int id);
QString CommandName(int id);

class KitDialog : public QDialog {
    Q_OBJECT
public:
    explicit KitDialog(const DialogTemplate& dialogTemplate, QWidget* parent = nullptr);
    ~KitDialog() override;

    int TemplateId() const { return templateId_; }

    // Runs OnInitDialog once (the first call), then the dialog modally; returns the
    // result EndDialog gave.
    int DoModal();
    // OnInitDialog once, for a dialog that is shown without DoModal (pictures, pages).
    void InitDialog();
    void EndDialog(int result);

    // The control with this id, or null when the template has none of that type.
    template <typename T = QWidget>
    T* Control(int id) const {
        return findChild<T*>(ControlName(id), Qt::FindDirectChildrenOnly);
    }

    // Dispatches command id as a click or a menu choice would.
    void DispatchCommand(int id);

    // The menu bar's commands get their enabled state from IsCommandEnabled; this runs
    // that pass over every action of the bar (it also runs before a menu opens).
    void UpdateMenuCommands();

    DialogBaseUnits BaseUnits() const { return baseUnits_; }
    QRect MapDialogRect(const QRect& units) const { return DialogUnitsToPixels(units, baseUnits_); }

    bool IsRunningProcedure() const { return procedureRunning_; }
    bool IsTimerSet(int timerId) const { return timers_.contains(timerId); }

protected:
    // The handler when the window opens: controls exist, the dialog is not shown yet.
    virtual void OnInitDialog() {}
    virtual void OnTimer(int /*timerId*/) {}
    // Whether a menu-bar command is enabled when its menu is shown; true unless overridden.
    virtual bool IsCommandEnabled(int /*command*/) const { return true; }
    // The mouse pointer entered (or left) the kit button with this id.
    virtual void OnButtonHotChanged(int /*id*/, bool /*entering*/) {}

    void OnCommand(int id, std::function<void()> handler);
    void OnCommands(std::initializer_list<int> ids, const std::function<void()>& handler);

    // Timers by id, as many as wanted; each fires every milliseconds until killed.
    void SetTimer(int timerId, int milliseconds);
    void KillTimer(int timerId);

    // Runs procedure guarded as described above. False, without running it, while
    // another procedure of this dialog runs. The dialog may be gone when it returns
    // when something else deleted it: callers check a QPointer of their own.
    bool RunProcedure(const std::function<void()>& procedure);
    // Lets the window paint and timers and other windows' events run; inside a procedure.
    void PumpMessages();

    // Esc and Enter do nothing in this dialog: neither closes it nor presses a button.
    void IgnoreEscapeAndEnter();

    // Bars of a dialog that has them: a menu bar over the room the template leaves at its
    // top, a status bar with one stretching pane. MakeRoomForBars then makes the window
    // taller by both bars' heights, moves anchored controls (SetAnchor) and lays the
    // bars out.
    QMenuBar* CreateMenuBar(const MenuTemplate& menu);
    QStatusBar* CreateStatusBar(int id, const QString& paneText);
    void SetStatusPaneText(const QString& text);
    QString StatusPaneText() const;
    void MakeRoomForBars();

    // When the client area grows by (dx, dy), the control's left edge moves by left * dx,
    // its top by top * dy, its right by right * dx and its bottom by bottom * dy.
    void SetAnchor(int id, double left, double top, double right, double bottom);

    // A popup of a menu template, unconnected: TrackPopupMenu shows it at a screen point
    // and dispatches the command chosen, if any.
    std::unique_ptr<QMenu> CreatePopupMenu(const MenuItemTemplate& popup);
    void TrackPopupMenu(QMenu* menu, const QPoint& globalPosition);

    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

public slots:
    void reject() override;  // Esc and the close box: command IDCANCEL
    void accept() override;  // command IDOK

private:
    struct Anchor {
        QWidget* control;
        QRect base;
        double left, top, right, bottom;
    };

    void CreateControls(std::span<const ControlTemplate> controls);
    QWidget* CreateControl(const ControlTemplate& control);
    void FillMenu(QMenu* menu, std::span<const MenuItemTemplate> items, bool dispatchOnTrigger);
    void ResizeClient(QSize client);

    const int templateId_;
    DialogBaseUnits baseUnits_;
    bool initialised_ = false;
    bool ignoreEscapeAndEnter_ = false;

    std::map<int, std::function<void()>> handlers_;
    std::map<int, int> timers_;  // our timer id -> Qt's

    bool procedureRunning_ = false;
    int pendingResult_ = 0;  // an EndDialog that came while a procedure ran

    QMenuBar* menuBar_ = nullptr;
    QStatusBar* statusBar_ = nullptr;
    QLabel* statusPane_ = nullptr;
    QSize anchorBase_;
    std::vector<Anchor> anchors_;
};

}  // namespace ui
