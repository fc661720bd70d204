/*
 * Runs the program's main window, sending commands from the big buttons, the menus and the list's
 * context menu to workflows, small dialogs and unmounting. Most commands that use the driver first
 * pass DriverAnswers. RefreshVolumeList is the one place that rebuilds program_.volumes and the
 * table together, so table row r is also row r of program_.volumes.entryOfRow, and each row
 * handler reads its entry back through EntryOfRow. When the driver does not answer, rows come from
 * the mount table with no entry, and driverGone_ records this for the status pane and the next
 * driver command. A successful unmount ends in RestartProgram, which launches a new process and
 * closes this window.
 */
#include "app/ui/main_dlg.h"

#include <sys/stat.h>

#include <QCursor>
#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QProcess>
#include <QTableWidget>

#include <array>

#include "app/shell/stranded_volume_rows.h"
#include "app/shell/volume_rows.h"
#include "app/show_message.h"
#include "app/ui/about_dlg.h"
#include "app/ui/change_password_dlg.h"
#include "app/ui/common/password_settings.h"
#include "app/ui/dismount_dlg.h"
#include "app/ui/folder_picking.h"
#include "app/ui/option_dlg.h"
#include "app/ui/window_user.h"
#include "app/ui/wizard_dlg.h"
#include "app/ui/workflow_entries.h"
#include "app/volume/folder_walk.h"
#include "app/volume/volume_places.h"
#include "app/workflows/common/open_for_user.h"
#include "platform/system/device_handle.h"
#include "platform/system/shell_links.h"
#include "platform/ui/kit_button.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/res_images.h"
#include "res/control_ids.h"
#include "res/dialog_templates.h"
#include "res/string_table.h"

using folder_walk::LocalPath;

namespace {

// Command ids of the buttons, the menus and the list's context menu.
using control_ids::kEncryptFolderButton;
using control_ids::kEncryptFolderCommand;
using control_ids::kEncryptDeviceButton;
using control_ids::kEncryptDeviceCommand;
using control_ids::kMountFolderButton;
using control_ids::kMountFolderCommand;
using control_ids::kMountDeviceButton;
using control_ids::kMountDeviceCommand;
using control_ids::kUnmountButton;
using control_ids::kUnmountCommand;
using control_ids::kUnmountListCommand;
using control_ids::kUnmountAllButton;
using control_ids::kUnmountAllCommand;
using control_ids::kUnmountAllListCommand;
using control_ids::kHelpButton;
using control_ids::kHelpCommand;
using control_ids::kExitCommand;
using control_ids::kSettingsCommand;
using control_ids::kRefreshCommand;
using control_ids::kAboutCommand;
using control_ids::kBrowseListCommand;
using control_ids::kChangePasswordCommand;

using control_ids::kMountedVolumeList;
constexpr int kStatusBarId = 0xE801;
// The timer id is checked in OnTimer, so any other timer is ignored. The short delay makes the
// wizard open from the event loop after OnInitDialog has returned.
constexpr int kWelcomeTimer = 1;
constexpr int kWelcomeDelayMs = 100;
constexpr int kWindowIcon = 128;
constexpr int kFolderRowIcon = 167;
constexpr int kDeviceRowIcon = 169;
constexpr QSize kButtonImageSize(32, 32);
constexpr QSize kRowIconSize(16, 16);

// Picks which loader a button's picture number is passed to: ResBitmap or ResIconPixmap.
enum class Picture { Bitmap, Icon };

// One big button: its control id, the resource picture drawn on it, and the hint the status pane
// shows while the pointer is over it.
struct BigButton {
    int id;
    Picture kind;
    int picture;
    const char16_t* hint;
};

// OnButtonHotChanged scans this table, so a control missing from it never changes the pane text.
// OnInitDialog anchors and decorates the buttons in this order.
constexpr std::array<BigButton, 7> kBigButtons{{
    {kEncryptFolderButton, Picture::Bitmap, 163, u"动态加密现有文件夹"},
    {kEncryptDeviceButton, Picture::Bitmap, 161, u"动态加密磁盘分区,U盘,移动硬盘等设备"},
    {kMountFolderButton, Picture::Bitmap, 166, u"加载已动态加密的文件夹"},
    {kMountDeviceButton, Picture::Bitmap, 165, u"加载已动态加密的设备"},
    {kUnmountButton, Picture::Bitmap, 159, u"卸载列表里已加载的文件夹或者设备"},
    {kUnmountAllButton, Picture::Bitmap, 160, u"卸载列表里所有已加载的文件夹或者设备"},
    {kHelpButton, Picture::Icon, 144, u"通过我们的网站获取帮助"},
}};

struct Column {
    int width;
    Qt::Alignment alignment;
};

// Each column's width in pixels and its alignment, in the order setRow fills the cells: access
// path, source path, free, total, read-only. kColumns.size() sets the column count, so the titles
// list and the cells array must each hold at least five entries.
constexpr std::array<Column, 5> kColumns{{
    {245, Qt::AlignLeft | Qt::AlignVCenter},
    {245, Qt::AlignLeft | Qt::AlignVCenter},
    {80, Qt::AlignHCenter | Qt::AlignVCenter},
    {80, Qt::AlignHCenter | Qt::AlignVCenter},
    {60, Qt::AlignHCenter | Qt::AlignVCenter},
}};

// True only for a non-empty path that stat can reach. stat follows symbolic links, so a link to
// nothing counts as missing.
bool PathExists(const QString& path) {
    struct stat info{};
    return !path.isEmpty() && stat(LocalPath(path).c_str(), &info) == 0;
}

}  // namespace

// Handlers are registered here, before OnInitDialog. The bool given to OnDriverCommands is true
// only for commands that act on the selected row, and those stop when the list had to be read
// again. Refresh, settings, about, help and exit skip DriverAnswers; refresh reports a silent
// driver itself.
CMainDlg::CMainDlg(ProgramContext& program) : KitDialog(DialogTemplateOf(kDialogMain)), program_(program) {
    // Every command that needs the driver first makes sure it answers.
    OnDriverCommands({kEncryptFolderButton, kEncryptFolderCommand}, false, [this] { OnEncryptFolder(); });
    // Encrypting or mounting rereads the list only when the workflow reports that something
    // changed.
    OnDriverCommands({kEncryptDeviceButton, kEncryptDeviceCommand}, false, [this] {
        if (EncryptDevice(program_, this)) RefreshVolumeList();
    });
    OnDriverCommands({kMountFolderButton, kMountFolderCommand}, false, [this] {
        if (RunFolderMount(program_, this)) RefreshVolumeList();
    });
    OnDriverCommands({kMountDeviceButton, kMountDeviceCommand}, false, [this] {
        if (MountDevice(program_, this)) RefreshVolumeList();
    });
    OnDriverCommands({kUnmountButton, kUnmountCommand, kUnmountListCommand}, true, [this] { OnUnmountSelected(); });
    OnDriverCommands({kUnmountAllButton, kUnmountAllCommand, kUnmountAllListCommand}, true,
                     [this] { OnUnmountAll(); });
    OnDriverCommands({kBrowseListCommand}, true, [this] { BrowseAccessPath(); });
    OnDriverCommands({kChangePasswordCommand}, true, [this] { ChangePassword(); });
    OnCommands({kHelpButton, kHelpCommand}, [this] { OnOnlineHelp(); });
    OnCommand(kRefreshCommand, [this] {
        if (!RefreshVolumeList()) ShowDriverNotStarted(this, false);
    });
    OnCommand(kSettingsCommand, [this] { COptionDlg(program_.settings).DoModal(); });
    OnCommand(kAboutCommand, [] { CAboutDlg().DoModal(); });
    OnCommand(kExitCommand, [this] { EndDialog(IDOK); });
}

// Wraps handler so it runs only when DriverAnswers(actsOnRows) is true. The lambda holds its own
// copy of handler, so the caller's function object need not outlive this call.
void CMainDlg::OnDriverCommands(std::initializer_list<int> ids, bool actsOnRows,
                                const std::function<void()>& handler) {
    OnCommands(ids, [this, actsOnRows, handler] {
        if (DriverAnswers(actsOnRows)) handler();
    });
}

// There are three outcomes. With no reconnect, the list is redrawn from the mount table, the user
// is told, and nothing runs. After a reconnect while the list showed the driver gone, the list is
// read again and only commands not acting on rows go on. Otherwise the command runs on the rows as
// shown.
bool CMainDlg::DriverAnswers(bool actsOnRows) {
    if (!program_.driver.Reconnect()) {
        RefreshVolumeList();
        ShowDriverNotStarted(this, false);
        return false;
    }
    if (driverGone_) {
        RefreshVolumeList();
        return !actsOnRows;
    }
    return true;
}

// The text the status pane falls back to when no button hint shows; it follows driverGone_ as
// RefreshVolumeList last set it.
QString CMainDlg::IdleStatusText() const {
    return driverGone_ ? QStringLiteral("驱动服务未运行") : LoadResString(kStringReady);
}

QTableWidget* CMainDlg::List() const { return Control<QTableWidget>(kMountedVolumeList); }

// The bars and anchors are set up before MakeRoomForBars. SetUpList gives the table its five
// columns before RefreshVolumeList fills rows, since setRow writes into every column in kColumns.
void CMainDlg::OnInitDialog() {
    setWindowIcon(ui::ResIcon(kWindowIcon));
    CreateStatusBar(kStatusBarId, LoadResString(kStringReady));
    CreateMenuBar(MenuTemplateOf(kMenuMain));
    for (const BigButton& button : kBigButtons) {
        SetAnchor(button.id, 0, 0, 1, 0);
    }
    SetAnchor(kMountedVolumeList, 0.5, 0, 0.5, 0.5);
    MakeRoomForBars();
    for (const BigButton& button : kBigButtons) {
        // The picture kind decides whether the number is loaded as an icon or as a bitmap.
        const QPixmap picture =
            button.kind == Picture::Icon ? ui::ResIconPixmap(button.picture) : ui::ResBitmap(button.picture);
        Control<ui::KitButton>(button.id)->SetImage(picture, kButtonImageSize, ui::ImagePlacement::Above);
    }
    // Esc never closes this window and Enter presses no button.
    IgnoreEscapeAndEnter();
    SetUpList();
    RefreshVolumeList();
    const RestartSwitch& restart = program_.restart;
    // A restarted program goes back to the position its predecessor passed. A zero on either axis
    // counts as no position, so a window whose frame was at x 0 keeps the template's place.
    if (restart.restart && restart.x != 0 && restart.y != 0) {
        move(restart.x, restart.y);
    }
    SetTimer(kWelcomeTimer, kWelcomeDelayMs);
}

// Header items take their titles from VolumeColumnTitles and their alignment and width from
// kColumns. The viewport gets this dialog as its event filter, so double clicks reach eventFilter.
void CMainDlg::SetUpList() {
    QTableWidget* list = List();
    list->setShowGrid(true);
    list->setIconSize(kRowIconSize);
    const QStringList titles = VolumeColumnTitles();
    list->setColumnCount(static_cast<int>(kColumns.size()));
    for (int column = 0; column < static_cast<int>(kColumns.size()); ++column) {
        auto* header = new QTableWidgetItem(titles[column]);
        header->setTextAlignment(kColumns[static_cast<size_t>(column)].alignment);
        list->setHorizontalHeaderItem(column, header);
        list->setColumnWidth(column, kColumns[static_cast<size_t>(column)].width);
    }
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position the signal carries is dropped, because OnListRightClick opens the menu at the
    // cursor.
    connect(list, &QWidget::customContextMenuRequested, this, [this] { OnListRightClick(); });
    list->viewport()->installEventFilter(this);
}

// Rebuilds program_.volumes first and then the table from it. Example: entries [device, folder,
// folder] become entryOfRow [1, 2, 0], folders first and each group in list order, and row 2 keeps
// index 0 in its first cell's UserRole.
bool CMainDlg::RefreshVolumeList() {
    MountedVolumeList entries;
    // After a failure the driver's list is simply empty.
    const bool answered = program_.driver.Reconnect() && program_.driver.GetVolumeList(&entries);
    program_.volumes = ArrangeVolumeRows(std::move(entries));

    QTableWidget* list = List();
    // clearContents deletes the old items, and setRowCount then sizes the table to the newly
    // arranged rows.
    list->clearContents();
    list->setRowCount(program_.volumes.RowCount());
    const QIcon folderIcon = ui::ResIcon(kFolderRowIcon);
    const QIcon deviceIcon = ui::ResIcon(kDeviceRowIcon);
    // Fills every column of one row. index is the entry's position in program_.volumes.entries, or
    // -1 for a row without an entry, and is stored in column 0's UserRole.
    const auto setRow = [&](int row, const VolumeRowTexts& texts, const QIcon& icon, int index) {
        const QString cells[] = {texts.accessPath, texts.sourcePath, texts.freeSpace, texts.totalSpace,
                                 texts.readOnly};
        for (int column = 0; column < static_cast<int>(kColumns.size()); ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setTextAlignment(kColumns[static_cast<size_t>(column)].alignment);
            // Where the files are, for a person without a file manager; the source path
            // whole, where its column cuts it.
            QStringList tip;
            if (column == 1) {
                tip << texts.sourcePath;
            }
            // Every cell of a volume with a mount point carries that line, so the tip shows
            // wherever the pointer rests. A cell outside column 1 with no mount point gets an
            // empty tip.
            if (!texts.mountPoint.isEmpty()) {
                tip << QStringLiteral("%1:%2").arg(MountPointTitle(), texts.mountPoint);
            }
            item->setToolTip(tip.join(QLatin1Char('\n')));
            list->setItem(row, column, item);
        }
        // Column 0's item was just set by the loop above, so it exists here.
        QTableWidgetItem* first = list->item(row, 0);
        first->setIcon(icon);
        first->setData(Qt::UserRole, index);
    };
    for (int row = 0; row < program_.volumes.RowCount(); ++row) {
        // index is read from entryOfRow directly while EntryOfRow resolves the entry. Arranged
        // rows only hold indexes in range, so the dereference has an entry to point at.
        const int index = program_.volumes.entryOfRow[static_cast<size_t>(row)];
        const MOUNTED_VOLUME& entry = *program_.volumes.EntryOfRow(row);
        setRow(row, VolumeRowTextsOf(entry), entry.Volume.DeviceBacked != 0 ? deviceIcon : folderIcon, index);
    }
    if (!answered) {
        // What the driver had mounted is still mounted; rows without an entry, which no
        // command acts on.
        for (const VolumeRowTexts& texts : StrandedVolumeRows(NamespaceRoot())) {
            // Stranded rows are appended after the driver's rows; when the driver did not answer
            // there are none of those, because entries came back empty.
            const int row = list->rowCount();
            list->setRowCount(row + 1);
            // The -1 keeps entryOfRow as long as the table, and EntryOfRow returns null for it, so
            // browse, change password and unmount all skip these rows.
            program_.volumes.entryOfRow.push_back(-1);
            // Example: "E:" is two characters ending in a colon and gets the device icon; any
            // longer access path gets the folder icon.
            const bool onLetter = texts.accessPath.size() == 2 && texts.accessPath.endsWith(QLatin1Char(':'));
            setRow(row, texts, onLetter ? deviceIcon : folderIcon, -1);
        }
    }
    // Set only after the rows are built, so IdleStatusText reads the new state.
    driverGone_ = !answered;
    SetStatusPaneText(IdleStatusText());
    // Selecting row 0 lets a single-row command work without a click. On an empty table nothing is
    // selected and SelectedRow returns -1.
    if (list->rowCount() > 0) {
        list->selectRow(0);
        list->setCurrentCell(0, 0);
    }
    return answered;
}

int CMainDlg::SelectedRowCount() const { return static_cast<int>(List()->selectionModel()->selectedRows().size()); }

// The first row in the selection model's order, or -1 when nothing is selected.
int CMainDlg::SelectedRow() const {
    const QModelIndexList rows = List()->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Only two commands depend on the list's state: unmounting one volume needs exactly one selected
// row, and unmounting all needs any row. All other ids are enabled here.
bool CMainDlg::IsCommandEnabled(int command) const {
    switch (command) {
    case kUnmountCommand: return SelectedRowCount() == 1;
    case kUnmountAllCommand: return List()->rowCount() > 0;
    default: return true;
    }
}

// hotButton_ remembers the big button entered last. Example: entering A, then B, then leaving A
// keeps B's hint, and leaving B restores the idle text. An id not in kBigButtons changes nothing
// when entered.
void CMainDlg::OnButtonHotChanged(int id, bool entering) {
    if (entering) {
        for (const BigButton& button : kBigButtons) {
            if (button.id == id) {
                hotButton_ = id;
                SetStatusPaneText(QString::fromUtf16(button.hint));
            }
        }
    } else if (id == hotButton_) {
        // Only the button the pointer entered last gives the pane back.
        SetStatusPaneText(IdleStatusText());
    }
}

void CMainDlg::OnTimer(int timerId) {
    if (timerId != kWelcomeTimer) {
        return;
    }
    // The timer is killed on its first tick, so the welcome is offered at most once per run.
    KillTimer(kWelcomeTimer);
    OfferWelcome();
}

void CMainDlg::OfferWelcome() {
    // No welcome after a restart, or when the setting is 0.
    if (program_.restart.restart || program_.settings.GetShowWelcome() == 0) {
        return;
    }
    CWizardDlg welcome(program_);
    if (welcome.DoModal() != IDOK) {
        return;
    }
    bool changed = false;
    // A folder choice is used only when it is longer than three characters, and otherwise a device
    // whose Size is nonzero. With neither, nothing runs and the list is not reread.
    if (welcome.ChosenFolder().size() > 3) {
        changed = RunFolderEncryption(program_, this, welcome.ChosenFolder());
    } else if (welcome.ChosenDevice().Size > 0) {
        changed = RunDeviceEncryption(program_, this, welcome.ChosenDevice());
    }
    if (changed) {
        RefreshVolumeList();
    }
}

void CMainDlg::OnEncryptFolder() {
    // Volumes already mounted are passed to the picker. An empty result runs nothing.
    const QString folder = PickFolderToEncrypt(this, program_.volumes.entries);
    if (!folder.isEmpty() && RunFolderEncryption(program_, this, folder)) {
        RefreshVolumeList();
    }
}

void CMainDlg::OnOnlineHelp() {
    // The CWindowUser makes any message the opener shows a box owned by this window.
    CWindowUser user(this);
    OpenWebPageForUser(program_.settings.GetSupportAddress(), user);
}

void CMainDlg::BrowseAccessPath() {
    const int row = SelectedRow();
    if (row < 0) {
        return;
    }
    const MOUNTED_VOLUME* entry = program_.volumes.EntryOfRow(row);
    if (entry == nullptr) {
        return;
    }
    // What cannot be opened on this desktop is said, with where the files are.
    CWindowUser user(this);
    // A device volume is opened through its drive letter, with the driver's help.
    if (entry->Volume.DeviceBacked != 0) {
        OpenDriveForUser(program_.driver, entry->Volume.AccessLetter, user);
        return;
    }
    const QString accessPath = WireText(entry->Volume.AccessPath);
    QString target;
    // A folder volume left on a drive letter is reached through its shortcut, which
    // leads to that letter's drive root.
    if (!PathExists(accessPath) && ResolveShortcut(accessPath + QStringLiteral(".lnk"), &target)) {
        OpenFolderForUser(target, user);
        return;
    }
    OpenFolderForUser(accessPath, user);
}

bool CMainDlg::eventFilter(QObject* watched, QEvent* event) {
    // A double click anywhere in the list, rows or the space below them, opens the
    // selected row.
    if (watched == List()->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        // The double click is consumed even when no row is selected, so the table's own
        // double-click handling never sees it.
        if (SelectedRow() >= 0) {
            DispatchCommand(kBrowseListCommand);
        }
        return true;
    }
    return KitDialog::eventFilter(watched, event);
}

void CMainDlg::OnListRightClick() {
    // No menu appears on an empty table.
    if (List()->rowCount() == 0) {
        return;
    }
    const std::unique_ptr<QMenu> menu = CreatePopupMenu(MenuTemplateOf(kMenuList).items.front());
    // With no row selected, browse and unmount are greyed out; each action is found by its
    // command's name.
    if (SelectedRow() < 0) {
        for (const int command : {kBrowseListCommand, kUnmountListCommand}) {
            menu->findChild<QAction*>(ui::CommandName(command))->setEnabled(false);
        }
    }
    // Only a strong volume's password can change.
    const MOUNTED_VOLUME* selected = SelectedRow() >= 0 ? program_.volumes.EntryOfRow(SelectedRow()) : nullptr;
    menu->findChild<QAction*>(ui::CommandName(kChangePasswordCommand))
        ->setEnabled(selected != nullptr && selected->Volume.VolumeKind == kVolumeKindStrong);
    // The menu opens at the cursor's position, after the window has been brought to the front.
    const QPoint cursor = QCursor::pos();
    activateWindow();
    raise();
    TrackPopupMenu(menu.get(), cursor);
}

void CMainDlg::ChangePassword() {
    // Three checks come before the dialog. A missing entry, because none is selected or the row is
    // stranded, gets the select-volume message. A volume of another kind gets
    // CompatiblePasswordText. If the password settings fail to load, this ends here.
    const int row = SelectedRow();
    const MOUNTED_VOLUME* entry = row >= 0 ? program_.volumes.EntryOfRow(row) : nullptr;
    if (entry == nullptr) {
        ShowMessage(this, kStringSelectVolume);
        return;
    }
    if (entry->Volume.VolumeKind != kVolumeKindStrong) {
        ui::MessageBox({this, CompatiblePasswordText(*entry), LoadResString(kStringCaption)});
        return;
    }
    PasswordSettings passwordSettings;
    if (!LoadPasswordSettings(program_.settings, this, &passwordSettings)) {
        return;
    }
    CChangePasswordDlg(*entry, passwordSettings, this).DoModal();
}

void CMainDlg::OnUnmountSelected() {
    // Exactly one selected row is needed, matching IsCommandEnabled. The program restarts only
    // after that one unmount succeeds.
    if (SelectedRowCount() != 1) {
        ShowMessage(this, kStringSelectVolume);
        return;
    }
    if (UnmountEntry(SelectedRow())) {
        RestartProgram();
    }
}

void CMainDlg::OnUnmountAll() {
    // The rows stay as they are while the loop runs: each is visited once.
    int unmounted = 0;
    for (int row = 0; row < List()->rowCount(); ++row) {
        if (UnmountEntry(row)) {
            ++unmounted;
        }
    }
    // There is one restart after the loop, however many volumes went; none if every row failed or
    // had no entry.
    if (unmounted > 0) {
        RestartProgram();
    }
}

bool CMainDlg::UnmountEntry(int row) {
    const MOUNTED_VOLUME* entry = program_.volumes.EntryOfRow(row);
    if (entry == nullptr) {
        return false;
    }
    CWindowUser user(this);
    // The busy place lets a retry question name the programs that use the volume.
    user.SetBusyPlace(VolumePlaceOf(*entry));
    // Each wait is a modal dismount dialog for the letter with kDismountBudget, and its Succeeded
    // result is what the unmount goes by.
    const DismountWait dismountDialog = [this](uint8_t letter) {
        CDismountDlg dialog(program_.driver, letter, kDismountBudget, this);
        dialog.DoModal();
        return dialog.Succeeded();
    };
    return ::UnmountEntry(program_.volumes, row, program_.driver, user, dismountDialog);
}

void CMainDlg::RestartProgram() {
    // The frame's top-left corner, where the new window's frame will be put.
    QProcess::startDetached(program_.programPath, RestartArguments(pos()));
    // Closed from the event loop, as a close request from outside would be.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void CMainDlg::OnActivationMessage() {
    // A minimised window is restored before it is raised and given focus.
    showNormal();
    raise();
    activateWindow();
}

void CMainDlg::OnServiceCloseMessage() { EndDialog(IDOK); }
