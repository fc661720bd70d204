/*
 * Builds a Qt dialog from a DialogTemplate. Window flags come from the template style, and the
 * fixed size and each control's place are converted from dialog units with base units measured on
 * the dialog font. Controls are named from their ids so they can be found later. Button clicks,
 * menu actions, accept and reject all go through DispatchCommand, which runs a handler registered
 * with OnCommand, or ends the dialog on IDOK or IDCANCEL. While RunProcedure runs, commands are
 * dropped and EndDialog is deferred, so a procedure that pumps events is never re-entered by one.
 */
#include "platform/ui/kit_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimerEvent>

#include "platform/ui/kit_button.h"
#include "platform/ui/res_images.h"
#include "res/dialog_results.h"

namespace ui {

namespace {

// The pixel size that icon controls are scaled to.
constexpr int kIconSize = 32;

QString TextOf(std::u16string_view text) {
    // The view need not end in a zero, so its length is passed.
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The template's face stands for the desktop's dialog font; its size is kept.
QFont DialogFont(const DialogTemplate& dialogTemplate) {
    QFont font = QApplication::font();
    font.setPointSize(dialogTemplate.fontPoints);
    return font;
}

Qt::WindowFlags WindowFlagsOf(uint32_t style) {
    // A page inside another dialog gets no window decorations at all.
    if ((style & kDialogChild) != 0) {
        return Qt::Widget;
    }
    Qt::WindowFlags flags = (style & kDialogOwnTaskbarEntry) != 0 ? Qt::Window : Qt::Dialog;
    // CustomizeWindowHint drops Qt's default title-bar buttons, so only those added below appear.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if ((style & kDialogNoCloseBox) == 0) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    if ((style & kDialogMinimizeBox) != 0) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    return flags;
}

QWidget* CreateListView(const ControlTemplate& control, QWidget* parent) {
    auto* list = new QTableWidget(parent);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Without the single-selection bit, Shift and Ctrl extend the selection.
    list->setSelectionMode((control.style & kStyleSingleSelection) != 0 ? QAbstractItemView::SingleSelection
                                                                         : QAbstractItemView::ExtendedSelection);
    list->setShowGrid(false);
    list->setWordWrap(false);
    list->verticalHeader()->hide();
    // Row height follows the list's font height plus 4 pixels.
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 4);
    list->horizontalHeader()->setHighlightSections(false);
    list->horizontalHeader()->setStretchLastSection(false);
    list->setFrameShape((control.style & kStyleBorder) != 0 ? QFrame::StyledPanel : QFrame::NoFrame);
    list->setFocusPolicy(Qt::StrongFocus);
    // Tab moves on to the next control, as in every dialog; the arrows move the selection.
    list->setTabKeyNavigation(false);
    if ((control.style & kStyleShowSelectionAlways) != 0) {
        // The selection keeps its colour when the list loses the focus.
        QPalette palette = list->palette();
        palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                         palette.color(QPalette::Active, QPalette::HighlightedText));
        list->setPalette(palette);
    }
    return list;
}

QWidget* CreateLabel(const ControlTemplate& control, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Icons are scaled to kIconSize; bitmaps are shown at their own size.
    if (control.kind == ControlKind::Icon) {
        label->setPixmap(ResIconPixmap(control.image).scaled(kIconSize, kIconSize, Qt::KeepAspectRatio,
                                                             Qt::SmoothTransformation));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    if (control.kind == ControlKind::Bitmap) {
        label->setPixmap(ResBitmap(control.image));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    // Plain text keeps a '<' in a template's text from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(TextOf(control.text));
    label->setWordWrap(true);
    Qt::Alignment alignment = Qt::AlignLeft;
    if ((control.style & kStyleCentre) != 0) alignment = Qt::AlignHCenter;
    // When both bits are set, right wins over centre because it is tested last.
    if ((control.style & kStyleRight) != 0) alignment = Qt::AlignRight;
    label->setAlignment(alignment | Qt::AlignTop);
    if ((control.style & kStyleBorder) != 0) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    }
    return label;
}

QWidget* CreateEdit(const ControlTemplate& control, QWidget* parent) {
    // A multi-line edit becomes a QPlainTextEdit and a single-line one a QLineEdit; both take the
    // read-only bit.
    if ((control.style & kStyleMultiLine) != 0) {
        auto* edit = new QPlainTextEdit(TextOf(control.text), parent);
        edit->setReadOnly((control.style & kStyleReadOnly) != 0);
        return edit;
    }
    auto* edit = new QLineEdit(TextOf(control.text), parent);
    edit->setReadOnly((control.style & kStyleReadOnly) != 0);
    if ((control.style & kStylePassword) != 0) {
        edit->setEchoMode(QLineEdit::Password);
    }
    return edit;
}

}  // namespace

// Example: id 1001 gives "ctl1001". CreateControls and CreateStatusBar name widgets this way.
QString ControlName(int id) { return QStringLiteral("ctl%1").arg(id); }

QString CommandName(int id) { return QStringLiteral("cmd%1").arg(id); }

KitDialog::KitDialog(const DialogTemplate& dialogTemplate, QWidget* parent)
    : QDialog(parent, WindowFlagsOf(dialogTemplate.style)), templateId_(dialogTemplate.id) {
    if ((dialogTemplate.style & kDialogChild) != 0) {
        // QDialog makes itself a window whatever flags it is given; a page is a plain child.
        setWindowFlags(Qt::Widget);
    }
    setObjectName(QStringLiteral("dlg%1").arg(dialogTemplate.id));
    setFont(DialogFont(dialogTemplate));
    // Base units are measured after setFont, so they follow the template's point size. Every later
    // conversion uses them.
    baseUnits_ = BaseUnitsOf(font());
    setWindowTitle(TextOf(dialogTemplate.caption));
    setFixedSize(DialogUnitsToPixels(QSize(dialogTemplate.cx, dialogTemplate.cy), baseUnits_));
    // Controls are made after setFont, so they take the dialog font.
    CreateControls(dialogTemplate.controls);
}

KitDialog::~KitDialog() = default;

void KitDialog::CreateControls(std::span<const ControlTemplate> controls) {
    for (const ControlTemplate& control : controls) {
        QWidget* widget = CreateControl(control);
        // Controls with kNoControlId get no name and cannot be found by id.
        if (control.id != kNoControlId) {
            widget->setObjectName(ControlName(control.id));
        }
        QRect geometry = MapDialogRect(QRect(control.x, control.y, control.cx, control.cy));
        if (control.kind == ControlKind::ComboBox) {
            // A drop-down's template height is that of its open list; closed, it is one line.
            geometry.setHeight(widget->sizeHint().height());
        }
        widget->setGeometry(geometry);
        // The template's hidden and disabled bits are applied once here.
        widget->setVisible((control.style & kStyleHidden) == 0);
        widget->setEnabled((control.style & kStyleDisabled) == 0);
        if (control.kind == ControlKind::GroupBox) {
            widget->lower();  // a frame lies under the controls it frames
        }
    }
}

QWidget* KitDialog::CreateControl(const ControlTemplate& control) {
    const QString text = TextOf(control.text);
    switch (control.kind) {
    case ControlKind::PushButton: {
        auto* button = new KitButton(text, this);
        // The template's default-button bit is applied here.
        button->setDefault((control.style & kStyleDefaultButton) != 0);
        const int id = control.id;
        // Each lambda carries its control's id. Because it is tied to this dialog, the connection
        // ends when the dialog is destroyed.
        connect(button, &QPushButton::clicked, this, [this, id] { DispatchCommand(id); });
        connect(button, &KitButton::HotChanged, this, [this, id](bool entering) { OnButtonHotChanged(id, entering); });
        return button;
    }
    case ControlKind::CheckBox: {
        auto* box = new QCheckBox(text, this);
        const int id = control.id;
        connect(box, &QCheckBox::clicked, this, [this, id] { DispatchCommand(id); });
        return box;
    }
    case ControlKind::RadioButton: {
        auto* button = new QRadioButton(text, this);
        const int id = control.id;
        connect(button, &QRadioButton::clicked, this, [this, id] { DispatchCommand(id); });
        return button;
    }
    case ControlKind::GroupBox: return new QGroupBox(text, this);
    case ControlKind::Label:
    case ControlKind::Icon:
    case ControlKind::Bitmap: return CreateLabel(control, this);
    case ControlKind::Edit: return CreateEdit(control, this);
    // The drop-down starts with no items.
    case ControlKind::ComboBox: return new QComboBox(this);
    case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(this);
        bar->setTextVisible(false);
        if ((control.style & kStyleMarquee) != 0) {
            bar->setRange(0, 0);  // Qt's busy indicator: runs while the range is empty
        }
        return bar;
    }
    case ControlKind::ListView: return CreateListView(control, this);
    }
    // A kind not handled above becomes an empty widget, so the geometry and naming steps still
    // have a widget to work on.
    return new QWidget(this);
}

int KitDialog::DoModal() {
    // Because InitDialog checks initialised_, OnInitDialog runs at most once, even if InitDialog
    // was called before DoModal.
    InitDialog();
    return exec();
}

void KitDialog::InitDialog() {
    if (initialised_) {
        return;
    }
    initialised_ = true;
    OnInitDialog();
}

void KitDialog::EndDialog(int result) {
    if (procedureRunning_) {
        pendingResult_ = result;  // ends once the procedure has returned
        return;
    }
    done(result);
}

// A later call for the same id replaces the earlier handler.
void KitDialog::OnCommand(int id, std::function<void()> handler) { handlers_[id] = std::move(handler); }

// Every id gets its own copy of the same handler.
void KitDialog::OnCommands(std::initializer_list<int> ids, const std::function<void()>& handler) {
    for (const int id : ids) {
        OnCommand(id, handler);
    }
}

void KitDialog::DispatchCommand(int id) {
    if (procedureRunning_) {
        return;  // a click or a key arriving while a procedure pumps is not run inside it
    }
    const auto handler = handlers_.find(id);
    if (handler != handlers_.end()) {
        // A copy: the handler may rebind its own id while it runs.
        const std::function<void()> run = handler->second;
        run();
        return;
    }
    // With no handler, only IDOK and IDCANCEL act: they end the dialog with their own id as the
    // result, and any other id is dropped.
    if (id == IDOK || id == IDCANCEL) {
        EndDialog(id);
    }
}

// Qt's own close paths reach reject, so they run an IDCANCEL handler when one is registered
// instead of closing directly.
void KitDialog::reject() { DispatchCommand(IDCANCEL); }

void KitDialog::accept() { DispatchCommand(IDOK); }

void KitDialog::SetTimer(int timerId, int milliseconds) {
    // Restarting an id kills its old Qt timer first, so one id never has two timers running.
    KillTimer(timerId);
    timers_[timerId] = startTimer(milliseconds);
}

void KitDialog::KillTimer(int timerId) {
    const auto timer = timers_.find(timerId);
    if (timer != timers_.end()) {
        killTimer(timer->second);
        timers_.erase(timer);
    }
}

void KitDialog::timerEvent(QTimerEvent* event) {
    // Maps Qt's timer id back to the id given to SetTimer. Timers not started here go to QDialog.
    for (const auto& [ours, qts] : timers_) {
        if (qts == event->timerId()) {
            OnTimer(ours);
            return;
        }
    }
    QDialog::timerEvent(event);
}

bool KitDialog::RunProcedure(const std::function<void()>& procedure) {
    if (procedureRunning_) {
        return false;
    }
    // The QPointer becomes null if the procedure destroys the dialog; no member is touched after
    // that.
    const QPointer<KitDialog> alive(this);
    procedureRunning_ = true;
    // A result of 0 means no EndDialog came during the procedure. A nonzero result recorded by
    // EndDialog is applied with done() once the procedure returns.
    pendingResult_ = 0;
    procedure();
    if (alive == nullptr) {
        return true;
    }
    procedureRunning_ = false;
    if (pendingResult_ != 0) {
        done(pendingResult_);
    }
    return true;
}

// Handles the pending events once and returns. Inside RunProcedure, clicks handled here reach
// DispatchCommand and are dropped.
void KitDialog::PumpMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void KitDialog::IgnoreEscapeAndEnter() {
    ignoreEscapeAndEnter_ = true;
    // A focused button would take Enter for a click otherwise.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

void KitDialog::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool escapeOrEnter = key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
    // Only unmodified keys are swallowed; with any modifier they still go to QDialog.
    if (ignoreEscapeAndEnter_ && escapeOrEnter && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Recurses into popups. Each command item carries its id as the action's data, which
// UpdateMenuCommands and TrackPopupMenu read back.
void KitDialog::FillMenu(QMenu* menu, std::span<const MenuItemTemplate> items, bool dispatchOnTrigger) {
    for (const MenuItemTemplate& item : items) {
        if (item.IsSeparator()) {
            menu->addSeparator();
        } else if (item.IsPopup()) {
            FillMenu(menu->addMenu(TextOf(item.text)), item.items, dispatchOnTrigger);
        } else {
            QAction* action = menu->addAction(TextOf(item.text));
            action->setObjectName(CommandName(item.command));
            action->setData(item.command);
            // Menus filled without dispatchOnTrigger are dispatched by TrackPopupMenu after exec
            // returns, not by the triggered signal.
            if (dispatchOnTrigger) {
                const int command = item.command;
                connect(action, &QAction::triggered, this, [this, command] { DispatchCommand(command); });
            }
        }
    }
}

QMenuBar* KitDialog::CreateMenuBar(const MenuTemplate& menu) {
    menuBar_ = new QMenuBar(this);
    menuBar_->setObjectName(QStringLiteral("menu%1").arg(menu.id));
    for (const MenuItemTemplate& popup : menu.items) {
        QMenu* sub = menuBar_->addMenu(TextOf(popup.text));
        FillMenu(sub, popup.items, true);
        // Enabled states are refreshed from IsCommandEnabled each time one of the bar's menus is
        // about to open.
        connect(sub, &QMenu::aboutToShow, this, &KitDialog::UpdateMenuCommands);
    }
    return menuBar_;
}

void KitDialog::UpdateMenuCommands() {
    if (menuBar_ == nullptr) {
        return;
    }
    for (QAction* action : menuBar_->findChildren<QAction*>()) {
        bool isCommand = false;
        const int command = action->data().toInt(&isCommand);
        // Actions whose data is not a number, or is 0, keep their state.
        if (isCommand && command != 0) {
            action->setEnabled(IsCommandEnabled(command));
        }
    }
}

std::unique_ptr<QMenu> KitDialog::CreatePopupMenu(const MenuItemTemplate& popup) {
    // The unique_ptr deletes the menu, which also takes it off the dialog's children.
    auto menu = std::make_unique<QMenu>(this);
    FillMenu(menu.get(), popup.items, false);
    return menu;
}

void KitDialog::TrackPopupMenu(QMenu* menu, const QPoint& globalPosition) {
    const QPointer<KitDialog> alive(this);
    // exec runs a nested event loop in which the dialog may be destroyed; alive guards that. Only
    // an enabled chosen action is dispatched.
    QAction* chosen = menu->exec(globalPosition);
    if (alive != nullptr && chosen != nullptr && chosen->isEnabled()) {
        DispatchCommand(chosen->data().toInt());
    }
}

QStatusBar* KitDialog::CreateStatusBar(int id, const QString& paneText) {
    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName(ControlName(id));
    statusBar_->setSizeGripEnabled(false);
    // The bar holds one pane with stretch 1, so it spans the bar's width.
    statusPane_ = new QLabel(paneText, statusBar_);
    statusPane_->setObjectName(QStringLiteral("pane0"));
    statusPane_->setTextFormat(Qt::PlainText);
    statusBar_->addWidget(statusPane_, 1);
    return statusBar_;
}

void KitDialog::SetStatusPaneText(const QString& text) {
    if (statusPane_ != nullptr) {
        statusPane_->setText(text);
    }
}

QString KitDialog::StatusPaneText() const { return statusPane_ != nullptr ? statusPane_->text() : QString(); }

// The fractions say how much of the dialog's growth each edge follows: 0 stays put and 1 moves by
// the full change. The base size is taken when the first anchor is added, and each anchor keeps
// the control's geometry from that moment.
void KitDialog::SetAnchor(int id, double left, double top, double right, double bottom) {
    QWidget* control = Control(id);
    if (control == nullptr) {
        return;
    }
    if (anchors_.empty()) {
        anchorBase_ = size();
    }
    anchors_.push_back({control, control->geometry(), left, top, right, bottom});
}

void KitDialog::ResizeClient(QSize client) {
    const int dx = client.width() - anchorBase_.width();
    const int dy = client.height() - anchorBase_.height();
    for (const Anchor& anchor : anchors_) {
        const QRect& base = anchor.base;
        // Example: if the dialog grows by 100 across, an anchor with left 0 and right 1 widens by
        // 100, and one with 0.5 for both moves 50 right at the same width.
        const QPoint topLeft(base.left() + qRound(anchor.left * dx), base.top() + qRound(anchor.top * dy));
        const QPoint bottomRight(base.right() + qRound(anchor.right * dx), base.bottom() + qRound(anchor.bottom * dy));
        anchor.control->setGeometry(QRect(topLeft, bottomRight));
    }
    // The new size is fixed, as the constructor's was, and becomes the size later growth is
    // measured against only through anchorBase_.
    setFixedSize(client);
}

void KitDialog::MakeRoomForBars() {
    const int menuHeight = menuBar_ != nullptr ? menuBar_->sizeHint().height() : 0;
    const int statusHeight = statusBar_ != nullptr ? statusBar_->sizeHint().height() : 0;
    // With no anchors yet, the base is the present size, so the growth below is measured from it.
    if (anchors_.empty()) {
        anchorBase_ = size();
    }
    // The client grows by the bars' heights. Anchored controls follow that growth by their
    // fractions, then the bars are laid on top at the top and bottom edges.
    const QSize client(width(), height() + menuHeight + statusHeight);
    ResizeClient(client);
    if (menuBar_ != nullptr) {
        menuBar_->setGeometry(0, 0, client.width(), menuHeight);
        menuBar_->raise();
    }
    if (statusBar_ != nullptr) {
        statusBar_->setGeometry(0, client.height() - statusHeight, client.width(), statusHeight);
        statusBar_->raise();
    }
}

}  // namespace ui
