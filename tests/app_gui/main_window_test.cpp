// The main window over a real driver host with folders encrypted by the program's own
// procedure: the list, the hints, the menus' enabling, the context menu, and unmounting
// a busy volume with Retry, which ends in the program's restart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/shell/stranded_volume_rows.h"
#include "app/shell/volume_rows.h"
#include "app/ui/main_dlg.h"
#include "app/volume/folder_utilities.h"
#include "app/workflows/common/open_for_user.h"
#include "app/workflows/folder/lock_folder_create.h"
#include "app/workflows/folder/lock_folder_open.h"
#include "formats/password_key.h"
#include "platform/ui/kit_button.h"
#include "platform/ui/message_boxes.h"
#include "res/string_table.h"
#include "tests/app_volume/driver_control_host.h"
#include "tests/app_volume/scoped_environment.h"
#include "tests/app_volume/scratch_folders.h"
#include "tests/app_workflows/recording_user.h"
#include "tests/system/path_holder.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "window password";
constexpr int kUnmountButton = 1007;
constexpr int kUnmountAllButton = 1008;

ui::KitDialog* OpenDialog(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible()) return qobject_cast<ui::KitDialog*>(widget);
    }
    return nullptr;
}

// A driver host with two folders encrypted in place on a scratch file system, the
// settings file and a stand-in for the program that records how it is restarted.
class MainWindow : public DriverControlHost {
protected:
    void SetUp() override {
        noDisplay_ = std::make_unique<ScopedEnvironment>("DISPLAY", "");  // never the tester's windows
        DriverControlHost::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        scratch_ = std::make_unique<ScratchTmpfs>(256ull << 20);
        ASSERT_TRUE(scratch_->mounted());
        std::ofstream(WorkPath("Tessaline.ini")) << "[Option]\nShowWelcome=0\n";
        settings_.Load(QString::fromStdString(WorkPath("Tessaline.ini")));
        std::ofstream(WorkPath("tessaline")) << "#!/bin/sh\necho \"$@\" >> '" << WorkPath("restart.log") << "'\n";
        fs::permissions(WorkPath("tessaline"), fs::perms::owner_all);
    }
    void TearDown() override {
        window_.reset();
        editor_.reset();
        if (control_.IsOpen()) {
            MountedVolumeList list;
            RecordingUser quiet;
            if (control_.GetVolumeList(&list)) UnmountAll(ArrangeVolumeRows(list), control_, quiet);
            // A volume the host mounted for the test (no folder) went with them; the host
            // has nothing left to give back for it.
            for (const MOUNTED_VOLUME& volume : list) {
                OPEN_VOLUME_INFORMATION still{};
                if (QueryVolume(volume.DeviceNumber, &still) != STATUS_SUCCESS) ForgetVolume(volume.DeviceNumber);
            }
        }
        DriverControlHost::TearDown();
        scratch_.reset();
        noDisplay_.reset();
    }

    std::string Folder(const char* name) const { return scratch_->path() + "/" + name; }

    // Encrypts a new folder with a file in it, as the folder wizard's procedure does.
    void EncryptFolder(const char* name) {
        fs::create_directory(Folder(name));
        std::ofstream(Folder(name) + "/note.txt") << "a note in " << name;
        PASSWORD_KEY key{};
        ASSERT_EQ(MakePasswordKey(kPassword, &key), PasswordKeyResult::Ok);
        RecordingUser user;
        CLockFolderCreate procedure(control_, user, false, QString::fromStdString(WorkPath("tessaline")));
        procedure.SetParameters(QString::fromStdString(Folder(name)), QString::fromStdString(Folder(name) + ".kvx"),
                                key, 0, QString());
        ASSERT_EQ(procedure.EncryptFolder(), IDOK) << (user.messages.empty() ? 0 : user.messages.front());
    }

    CMainDlg& OpenWindow(RestartSwitch restart = {}) {
        program_ = std::make_unique<ProgramContext>(
            ProgramContext{settings_, control_, QString::fromStdString(WorkPath("tessaline")), restart, {}});
        window_ = std::make_unique<CMainDlg>(*program_);
        window_->InitDialog();
        window_->show();
        return *window_;
    }
    QTableWidget* List() const { return window_->Control<QTableWidget>(1010); }
    QAction* Command(int id) const { return window_->findChild<QAction*>(ui::CommandName(id)); }
    void Hover(int id, bool entering) {
        QWidget* button = window_->Control(id);
        if (entering) {
            QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
            QApplication::sendEvent(button, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(button, &leave);
        }
    }
    // Opens the list's context menu and hands it to inspect while it is shown.
    void RightClick(const std::function<void(QMenu*)>& inspect) {
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            inspect(menu);
        });
        emit List()->customContextMenuRequested(QPoint(5, 5));
    }
    std::vector<std::string> Restarts() const {
        std::ifstream log(WorkPath("restart.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        return lines;
    }

    std::unique_ptr<ScopedEnvironment> noDisplay_;
    std::unique_ptr<ScratchTmpfs> scratch_;
    CAppSettings settings_;
    std::unique_ptr<ProgramContext> program_;
    std::unique_ptr<CMainDlg> window_;
    std::unique_ptr<PathHolder> editor_;  // another program that keeps a volume busy
    ui::ScriptedMessageBoxes boxes_;
};

TEST_F(MainWindow, ListsEveryVolumeWithItsColumns) {
    ASSERT_NO_FATAL_FAILURE(EncryptFolder("Docs"));
    ASSERT_NO_FATAL_FAILURE(EncryptFolder("照片"));
    // A container mounted read-only beside them, without a folder.
    MakeContainer(WorkPath("plain.kvx"), 16 * kSystemMiB, kPassword);
    uint16_t readOnlyDevice = 0;
    ASSERT_EQ(MountContainer(WorkPath("plain.kvx"), kPassword, &readOnlyDevice, true), STATUS_SUCCESS);

    OpenWindow();
    QTableWidget* list = List();
    ASSERT_EQ(list->columnCount(), 5);
    const QStringList titles = VolumeColumnTitles();
    const int widths[] = {245, 245, 80, 80, 60};
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(list->horizontalHeaderItem(column)->text(), titles[column]);
        EXPECT_EQ(list->columnWidth(column), widths[column]);
    }
    EXPECT_TRUE(list->showGrid());
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);

    MountedVolumeList fromDriver;
    ASSERT_TRUE(control_.GetVolumeList(&fromDriver));
    ASSERT_EQ(list->rowCount(), 3);
    const std::string expectedAccess[] = {Folder("Docs"), Folder("照片"), ""};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const int index = list->item(row, 0)->data(Qt::UserRole).toInt();
        ASSERT_GE(index, 0);
        ASSERT_LT(index, static_cast<int>(fromDriver.size()));
        const MOUNTED_VOLUME& entry = fromDriver[static_cast<size_t>(index)];
        EXPECT_EQ(list->item(row, 0)->text().toStdString(), expectedAccess[row]);
        EXPECT_EQ(list->item(row, 2)->text(), FormatSizeText(static_cast<int64_t>(entry.FreeSpace)));
        EXPECT_EQ(list->item(row, 3)->text(), FormatSizeText(static_cast<int64_t>(entry.TotalSize)));
        EXPECT_EQ(list->item(row, 4)->text(), row == 2 ? "是" : "否");
        EXPECT_EQ(list->item(row, 3)->textAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    }
    EXPECT_EQ(list->item(0, 1)->text().toStdString(), Folder("Docs") + ".kvx") << "the file, without \"\\??\\\"";
    EXPECT_EQ(list->item(2, 1)->text().toStdString(), WorkPath("plain.kvx"));
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_TRUE(list->item(0, 2)->text().endsWith("MB"));

    // The pictures: the window's icon, a folder's row icon, each big button's picture.
    EXPECT_FALSE(window_->windowIcon().isNull());
    EXPECT_FALSE(list->item(0, 0)->icon().isNull());
    for (const int id : {1002, 1003, 1005, 1004, 1007, 1008, 1009}) {
        EXPECT_EQ(window_->Control<ui::KitButton>(id)->Image().size(), QSize(32, 32)) << id;
    }
}

TEST_F(MainWindow, TheStatusBarShowsTheHintOfTheButtonEnteredLast) {
    OpenWindow();
    EXPECT_EQ(window_->findChild<QWidget*>("pane0")->property("text").toString(), "就绪");
    const auto status = [&] { return window_->findChild<QWidget*>("pane0")->property("text").toString(); };
    Hover(1002, true);
    EXPECT_EQ(status(), "动态加密现有文件夹");
    Hover(1003, true);  // straight onto the next button: its leave report comes late
    Hover(1002, false);
    EXPECT_EQ(status(), "动态加密磁盘分区,U盘,移动硬盘等设备");
    Hover(1003, false);
    EXPECT_EQ(status(), "就绪");
    Hover(1009, true);
    EXPECT_EQ(status(), "通过我们的网站获取帮助");
}

TEST_F(MainWindow, WithNothingMountedTheRowCommandsDoNothingOrAskForARow) {
    OpenWindow();
    EXPECT_EQ(List()->rowCount(), 0);
    QMenuBar* bar = window_->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    emit bar->actions()[0]->menu()->aboutToShow();
    EXPECT_FALSE(Command(32779)->isEnabled());
    EXPECT_TRUE(Command(32774)->isEnabled());
    QTest::mouseClick(window_->Control<QPushButton>(kUnmountAllButton), Qt::LeftButton);
    EXPECT_TRUE(boxes_.Shown().empty());
    QTest::mouseClick(window_->Control<QPushButton>(kUnmountButton), Qt::LeftButton);
    EXPECT_EQ(boxes_.ShownIds(), std::vector<int>{kStringSelectVolume});
    EXPECT_EQ(boxes_.Shown().front().ownerName, "dlg102");
    emit List()->customContextMenuRequested(QPoint(5, 5));  // no rows: no menu, nothing waits
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(Restarts().empty());
}

TEST_F(MainWindow, MenusAndTheContextMenuFollowTheSelection) {
    ASSERT_NO_FATAL_FAILURE(EncryptFolder("Docs"));
    OpenWindow();
    window_->UpdateMenuCommands();
    EXPECT_TRUE(Command(32779)->isEnabled());
    RightClick([](QMenu* menu) {
        for (const int id : {32785, 32786, 32787}) {
            EXPECT_TRUE(menu->findChild<QAction*>(ui::CommandName(id))->isEnabled()) << id;
        }
        menu->close();
    });

    List()->clearSelection();
    window_->UpdateMenuCommands();
    EXPECT_TRUE(Command(32779)->isEnabled());
    RightClick([](QMenu* menu) {
        EXPECT_FALSE(menu->findChild<QAction*>(ui::CommandName(32785))->isEnabled());
        EXPECT_FALSE(menu->findChild<QAction*>(ui::CommandName(32786))->isEnabled());
        EXPECT_TRUE(menu->findChild<QAction*>(ui::CommandName(32787))->isEnabled());
        menu->close();
    });
    QTest::mouseClick(window_->Control<QPushButton>(kUnmountButton), Qt::LeftButton);
    EXPECT_EQ(boxes_.ShownIds(), std::vector<int>{kStringSelectVolume});
    EXPECT_TRUE(Restarts().empty());
}

TEST_F(MainWindow, RefreshReadsTheDriverAnew) {
    ASSERT_NO_FATAL_FAILURE(EncryptFolder("Docs"));
    ASSERT_NO_FATAL_FAILURE(EncryptFolder("Music"));
    OpenWindow();
    ASSERT_EQ(List()->rowCount(), 2);
    MountedVolumeList list;
    ASSERT_TRUE(control_.GetVolumeList(&list));
    RecordingUser quiet;
    ASSERT_TRUE(UnmountEntry(ArrangeVolumeRows(list), 0, control_, quiet));
    EXPECT_EQ(List()->rowCount(), 2) << "the window keeps no watch of its own";
    Command(32790)->trigger();
    ASSERT_EQ(List()->rowCount(), 1);
    EXPECT_EQ(List()->item(0, 0)->text().toStdString(), Folder("Music"));
}

TEST_F(MainWindow, ABusyVolumeIsRetriedThenUnmountedAndTheProgramRestarts) {
    ASSERT_NO_FATAL_FAILURE(EncryptFolder("Docs"));
    ASSERT_NO_FATAL_FAILURE(EncryptFolder("Music"));
    OpenWindow();
    window_->move(140, 70);
    const QPoint position = window_->pos();
    editor_ = std::make_unique<PathHolder>(PathUse::OpenFile, Folder("Docs") + "/note.txt", "busy-editor");
    ASSERT_TRUE(editor_->held());
    const pid_t editorPid = editor_->pid();

    // While the dismount dialog waits, look at it.
    bool sawMarquee = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (ui::KitDialog* dialog = OpenDialog("dlg147")) {
            sawMarquee = dialog->Control<QProgressBar>(1038)->maximum() == 0 && dialog->windowTitle() == "关闭";
        }
    });
    look.start(20);
    // The volume is busy: the program asks; the file is closed before the answer Retry.
    boxes_.Answer(IDRETRY);
    boxes_.WhenShown([&](const ui::ShownMessage&) { editor_->Release(); });

    QTest::mouseClick(window_->Control<QPushButton>(kUnmountButton), Qt::LeftButton);
    look.stop();

    ASSERT_EQ(boxes_.ShownIds(), std::vector<int>{kStringVolumeInUse});
    const ui::ShownMessage& question = boxes_.Shown().front();
    EXPECT_EQ(question.buttons, ui::MessageButtons::RetryCancel);
    EXPECT_EQ(question.icon, ui::MessageIcon::Information);
    EXPECT_EQ(question.caption, "Tessaline");
    EXPECT_EQ(question.ownerName, "dlg102");
    EXPECT_TRUE(question.text.startsWith(LoadResString(kStringVolumeInUse)));
    // Below it, the program to quit and the file it holds.
    EXPECT_TRUE(question.text.contains(QStringLiteral("\n  busy-editor (%1)  %2/note.txt")
                                           .arg(editorPid)
                                           .arg(QString::fromStdString(Folder("Docs")))))
        << question.text.toStdString();
    EXPECT_TRUE(sawMarquee);

    // Unmounted: the folder is gone, the container stays, the other volume is still there.
    EXPECT_FALSE(fs::exists(Folder("Docs")));
    EXPECT_TRUE(fs::exists(Folder("Docs") + ".kvx"));
    MountedVolumeList left;
    ASSERT_TRUE(control_.GetVolumeList(&left));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(WireText(left[0].Volume.AccessPath).toStdString(), Folder("Music"));

    // The new instance is started at the window's place, and this window closes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window_->isVisible(); }, 30000));
    EXPECT_EQ(window_->result(), IDCANCEL);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Restarts().empty(); }, 30000));
    EXPECT_EQ(Restarts(), std::vector<std::string>{QStringLiteral("/restart /%1 /%2")
                                                       .arg(position.x())
                                                       .arg(position.y())
                                                       .toStdString()});
}

TEST_F(MainWindow, UnmountAllFromTheContextMenuUnmountsEveryRowAndRestartsOnce) {
    ASSERT_NO_FATAL_FAILURE(EncryptFolder("Docs"));
    ASSERT_NO_FATAL_FAILURE(EncryptFolder("Music"));
    OpenWindow();
    RightClick([](QMenu* menu) {
        QTest::keyClick(menu, Qt::Key_Up);  // the last item: 全部卸载
        QTest::keyClick(menu, Qt::Key_Return);
    });
    MountedVolumeList left;
    ASSERT_TRUE(control_.GetVolumeList(&left));
    EXPECT_TRUE(left.empty());
    EXPECT_FALSE(fs::exists(Folder("Docs")));
    EXPECT_FALSE(fs::exists(Folder("Music")));
    EXPECT_TRUE(boxes_.Shown().empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return Restarts().size() == 1; }, 30000));
}

// No desktop session here (as on a server): what cannot be opened is said, with where
// the files are, instead of nothing happening.
TEST_F(MainWindow, WithoutADesktopBrowsingAndHelpSayWhatCouldNotBeOpened) {
    ASSERT_NO_FATAL_FAILURE(EncryptFolder("Docs"));
    OpenWindow();
    ASSERT_EQ(List()->rowCount(), 1);
    const QRect firstRow = List()->visualItemRect(List()->item(0, 0));
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, firstRow.center());
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    const QString folder = QString::fromStdString(Folder("Docs"));
    EXPECT_EQ(boxes_.Shown()[0].text, FolderNotOpenedText(folder, folder));
    EXPECT_TRUE(boxes_.Shown()[0].text.contains(folder));
    EXPECT_EQ(boxes_.Shown()[0].ownerName, "dlg102");

    QTest::mouseClick(window_->Control<QPushButton>(1009), Qt::LeftButton);
    ASSERT_EQ(boxes_.Shown().size(), 2u);
    EXPECT_EQ(boxes_.Shown()[1].text, WebPageNotOpenedText(settings_.GetSupportAddress()));
}

// The host killed with -9 under the open window, then started again: every command
// that needs it says it is gone and how to start it, the list shows what is still
// mounted, and once the host is back the same window works with it.
TEST_F(MainWindow, AHostKilledUnderTheWindowIsSaidAndUsedAgainOnceBack) {
    ASSERT_NO_FATAL_FAILURE(EncryptFolder("Docs"));
    OpenWindow();
    ASSERT_EQ(List()->rowCount(), 1);
    const QString totalSpace = List()->item(0, 3)->text();
    const auto status = [&] { return window_->findChild<QWidget*>("pane0")->property("text").toString(); };

    ASSERT_NO_FATAL_FAILURE(KillHost());
    Command(32790)->trigger();
    ASSERT_EQ(boxes_.ShownIds(), std::vector<int>{kStringDriverNotStarted});
    const ui::ShownMessage& gone = boxes_.Shown().front();
    EXPECT_TRUE(gone.text.startsWith(LoadResString(kStringDriverNotStarted)));
    EXPECT_TRUE(gone.text.contains("systemctl start nimbrel")) << gone.text.toStdString();
    EXPECT_EQ(gone.icon, ui::MessageIcon::Information);
    EXPECT_EQ(gone.ownerName, "dlg102");
    // Still mounted, though nothing can be read from it: the row stays, said so.
    ASSERT_EQ(List()->rowCount(), 1);
    EXPECT_EQ(List()->item(0, 0)->text().toStdString(), Folder("Docs"));
    EXPECT_EQ(List()->item(0, 1)->text(), StrandedSourceText());
    EXPECT_EQ(List()->item(0, 3)->text(), totalSpace) << "the size of its block device";
    EXPECT_EQ(List()->item(0, 4)->text(), "否");
    EXPECT_EQ(status(), "驱动服务未运行");
    Hover(1002, true);
    Hover(1002, false);
    EXPECT_EQ(status(), "驱动服务未运行");

    // Every command that needs the driver: no dialog opens, nothing is made.
    boxes_.Clear();
    const int buttons[] = {1002, 1003, 1005, 1004, kUnmountButton, kUnmountAllButton};
    for (const int id : buttons) {
        QTest::mouseClick(window_->Control<QPushButton>(id), Qt::LeftButton);
    }
    const QRect firstRow = List()->visualItemRect(List()->item(0, 0));
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, firstRow.center());
    EXPECT_EQ(boxes_.ShownIds(), std::vector<int>(std::size(buttons) + 1, kStringDriverNotStarted));
    const QWidgetList windows = QApplication::topLevelWidgets();
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(), [](QWidget* w) { return w->isVisible(); }), 1)
        << "only the main window is open";
    EXPECT_FALSE(fs::exists(Folder("Docs") + "_tmp"));
    EXPECT_TRUE(Restarts().empty());

    // Back: a command on the rows first shows the list as the host has it, and stops.
    boxes_.Clear();
    ASSERT_NO_FATAL_FAILURE(StartHost());
    QTest::mouseClick(window_->Control<QPushButton>(kUnmountButton), Qt::LeftButton);
    EXPECT_TRUE(boxes_.Shown().empty());
    EXPECT_EQ(List()->rowCount(), 0) << "the new host serves nothing yet";
    EXPECT_EQ(status(), "就绪");

    // The folder is loaded again through the window's own client, and the window unmounts it.
    {
        RecordingUser user;
        CLockFolderOpen open(control_, user, program_->volumes.entries, false, QString());
        ASSERT_EQ(open.ReadContainer(QString::fromStdString(Folder("Docs") + ".kvx")), 0);
        ASSERT_EQ(open.ProposeAccessPath().toStdString(), Folder("Docs"));
        ASSERT_TRUE(open.Accept(QString::fromStdString(Folder("Docs")), QString::fromLatin1(kPassword)))
            << (user.messages.empty() ? 0 : user.messages.front());
    }
    Command(32790)->trigger();
    ASSERT_EQ(List()->rowCount(), 1);
    EXPECT_EQ(List()->item(0, 1)->text().toStdString(), Folder("Docs") + ".kvx");
    QTest::mouseClick(window_->Control<QPushButton>(kUnmountButton), Qt::LeftButton);
    EXPECT_TRUE(boxes_.Shown().empty());
    EXPECT_FALSE(fs::exists(Folder("Docs")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Restarts().size() == 1; }, 30000));
}

}  // namespace
