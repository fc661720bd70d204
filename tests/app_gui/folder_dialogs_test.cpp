// The folder dialogs over a real driver host, started the way a person starts them:
// from the main window's buttons, through the folder chooser, the wizard and the
// progress dialog, or the file chooser and the mount dialog, to the refreshed list.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/ui/folder/lock_folder_create_dlg.h"
#include "app/ui/folder/lock_folder_dlg.h"
#include "app/ui/folder/lock_folder_open_dlg.h"
#include "app/ui/main_dlg.h"
#include "app/shell/unmounting.h"
#include "app/ui/wizard_dlg.h"
#include "app/workflows/folder/lock_folder_create.h"
#include "formats/layout.h"
#include "formats/password_key.h"
#include "formats/volume_info_record.h"
#include "platform/ui/message_boxes.h"
#include "res/string_table.h"
#include "tests/app_gui/unmount_every_volume.h"
#include "tests/app_volume/driver_control_host.h"
#include "tests/app_volume/scoped_environment.h"
#include "tests/app_volume/scratch_folders.h"
#include "tests/app_workflows/folder_tree.h"
#include "tests/app_workflows/recording_user.h"
#include "tests/app_gui/file_dialog_answer.h"
#include "tests/platform_ui/when_modal.h"
#include "tests/system/path_holder.h"

namespace {

namespace fs = std::filesystem;

// Ids of the main window's buttons that the tests press with Click; each test reaches its workflow
// through one of them, as a person would.
constexpr int kEncryptFolderButton = 1002;
constexpr int kMountFolderButton = 1005;
// The one password behind the wizard, MakePasswordKey and MakeContainer, so that a container made
// by any of these routes opens with the text the mount dialog is given here.
constexpr char kPassword[] = "correct horse";

// A mount on path shows up as a different st_dev from that of path's parent. If either stat fails,
// the result is false, so a folder that no longer exists does not count as mounted.
bool IsMountPoint(const std::string& path) {
    struct stat self{};
    struct stat parent{};
    return stat(path.c_str(), &self) == 0 && stat((path + "/..").c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

// Answers the next file or folder chooser with path.
void AnswerChooser(const std::string& path) {
    // The path is turned into a QString once, when the handler is registered, so the handler does
    // not depend on the caller's string still existing when the chooser opens.
    WhenModal<QFileDialog>([path = QString::fromStdString(path)](QFileDialog* chooser) {
        TypePathAndAccept(chooser, path);
    });
}

// Sends a real left mouse click to the control with that id, so the press goes through the
// button's own signal path rather than straight to a slot.
void Click(ui::KitDialog* dialog, int id) {
    QTest::mouseClick(dialog->Control<QAbstractButton>(id), Qt::LeftButton);
}

// Goes through the wizard that is about to open: the proposed container, then the
// password typed twice with a hint.
void AnswerWizard(const QString& password, const QString& hint) {
    // Registers a handler for the next CLockFolderDlg. It clicks control 1029 on the wizard, fills
    // the fields of the child page named dlg140, then clicks 1029 again.
    WhenDialog<CLockFolderDlg>([password, hint](CLockFolderDlg* wizard) {
        Click(wizard, 1029);
        auto* page = wizard->findChild<ui::KitDialog*>("dlg140");
        page->Control<QLineEdit>(1031)->setText(password);
        page->Control<QLineEdit>(1024)->setText(password);
        page->Control<QLineEdit>(1025)->setText(hint);
        Click(wizard, 1029);
    });
}

// One entry per change of the progress bar's value: the status label's text, the new value, and
// the percent label's text as it stood at that moment.
struct ProgressStep {
    QString status;
    int percent;
    QString percentText;
};

// A driver host, a scratch file system with the folder "Data", the settings and the
// main window over them.
class FolderDialogs : public DriverControlHost {
protected:
    // DISPLAY is emptied before the driver host starts, so nothing the test opens can reach a
    // display the tester is using.
    void SetUp() override {
        noDisplay_ = std::make_unique<ScopedEnvironment>("DISPLAY", "");  // never the tester's windows
        DriverControlHost::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
    }
    // Kept out of SetUp so that a test can register its dialog handlers before the window is
    // created and shown. An ASSERT in here returns only from this helper, which is why callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    void MakeScratch(unsigned long long sizeBytes, bool showWelcome = false) {
        scratch_ = std::make_unique<ScratchTmpfs>(sizeBytes);
        ASSERT_TRUE(scratch_->mounted());
        folder_ = scratch_->path() + "/Data";
        container_ = folder_ + ".kvx";
        fs::create_directory(folder_);
        // The settings file is rewritten for each test, with ShowWelcome taken from the argument,
        // and loaded before the window reads it.
        std::ofstream(WorkPath("Tessaline.ini")) << "[Option]\nShowWelcome=" << (showWelcome ? 1 : 0) << "\nOpenPath=0\n";
        settings_.Load(QString::fromStdString(WorkPath("Tessaline.ini")));
        // ProgramContext refers to settings_ and control_, so both must outlive program_ and
        // window_. The order in which the members are declared keeps this, because members are
        // destroyed in reverse order.
        program_ = std::make_unique<ProgramContext>(
            ProgramContext{settings_, control_, QStringLiteral("/usr/bin/tessaline"), {}, {}});
        window_ = std::make_unique<CMainDlg>(*program_);
        window_->InitDialog();
        window_->show();
    }
    // The window goes first, then every volume is unmounted while the driver host still runs. The
    // scratch file system is released only after the volumes on it are gone, and DISPLAY is
    // restored last.
    void TearDown() override {
        window_.reset();
        UnmountEveryVolume(control_);
        DriverControlHost::TearDown();
        scratch_.reset();
        noDisplay_.reset();
    }

    // The main window's volume table. In these tests column 0 holds the folder and column 1 holds
    // its container.
    QTableWidget* List() const { return window_->Control<QTableWidget>(1010); }
    // Records every step the progress dialog about to open shows, and lets check run at
    // its first step, while the procedure runs.
    void WatchProgress(std::function<void(CLockFolderCreateDlg*)> check = {}) {
        // On opening, the dialog must show 0% and the chosen folder and container. The connection
        // uses the dialog as its context, so it ends when the dialog is destroyed.
        WhenDialog<CLockFolderCreateDlg>([this, check](CLockFolderCreateDlg* dialog) {
            EXPECT_EQ(dialog->Control<QLabel>(1036)->text(), "0%");
            EXPECT_EQ(dialog->Control<QLineEdit>(1022)->text().toStdString(), folder_);
            EXPECT_EQ(dialog->Control<QLineEdit>(1021)->text().toStdString(), container_);
            QObject::connect(dialog->Control<QProgressBar>(1027), &QProgressBar::valueChanged, dialog,
                             [this, dialog, check](int percent) {
                                 steps_.push_back({dialog->Control<QLabel>(1035)->text(), percent,
                                                   dialog->Control<QLabel>(1036)->text()});
                                 // steps_ has exactly one entry only on the first value change, so
                                 // check runs once, while the procedure is running.
                                 if (steps_.size() == 1 && check) check(dialog);
                             });
        });
    }

    std::unique_ptr<ScopedEnvironment> noDisplay_;
    std::unique_ptr<ScratchTmpfs> scratch_;
    std::string folder_;
    std::string container_;
    CAppSettings settings_;
    std::unique_ptr<ProgramContext> program_;
    std::unique_ptr<CMainDlg> window_;
    ui::ScriptedMessageBoxes boxes_;
    std::vector<ProgressStep> steps_;
};

TEST_F(FolderDialogs, EncryptsAFolderFromTheMainWindowToTheRefreshedList) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(256ull << 20));
    fs::create_directories(folder_ + "/文档/深层");
    std::ofstream(folder_ + "/文档/说明.txt") << "PLAINTEXT-MARKER-one 中文内容\n";
    std::ofstream(folder_ + "/文档/深层/notes.md") << "PLAINTEXT-MARKER-two\n";
    // The marker is appended after 3 MiB of pattern data, so its absence from the container is
    // checked deep inside a large file, not only near the start of one.
    WritePatternFile(folder_ + "/large.bin", 3u << 20, 5);
    std::ofstream(folder_ + "/large.bin", std::ios::app) << "PLAINTEXT-MARKER-three";
    // Taken before encryption and compared later with the tree seen through the mount, so every
    // file must survive byte for byte.
    const FolderTree before = SnapshotTree(folder_);
    ASSERT_EQ(List()->rowCount(), 0);

    bool stayedOpen = false;
    // All handlers are registered before the click, because the click does not return until the
    // modal dialogs it opens have closed. They answer the chooser, the wizard and the progress
    // dialog in turn.
    AnswerChooser(folder_);
    AnswerWizard(QString::fromUtf8(kPassword), "马厩");
    WatchProgress([&](CLockFolderCreateDlg* dialog) {
        // While the procedure runs nothing closes the window.
        EXPECT_TRUE(dialog->IsRunningProcedure());
        // Three separate ways of closing are tried in a row. stayedOpen records whether the dialog
        // is still visible after all three.
        dialog->close();
        dialog->reject();
        QTest::keyClick(dialog, Qt::Key_Escape);
        stayedOpen = dialog->isVisible();
        EXPECT_EQ(dialog->Control<QLineEdit>(1025)->text(), "马厩");
    });
    // Returns only after the whole workflow has finished, including the progress dialog's run.
    Click(window_.get(), kEncryptFolderButton);

    EXPECT_TRUE(boxes_.Shown().empty()) << boxes_.Shown().front().text.toStdString();
    EXPECT_TRUE(stayedOpen);
    // The steps reached the controls, ending with success at 100%.
    ASSERT_FALSE(steps_.empty());
    for (const ProgressStep& step : steps_) {
        // The percent label must agree with the bar at every step; for example, a value of 42 must
        // come with the text "42%".
        EXPECT_EQ(step.percentText, QStringLiteral("%1%").arg(step.percent));
    }
    EXPECT_EQ(steps_.back().percent, 100);
    EXPECT_EQ(steps_.back().status, "动态加密文件夹成功...");
    // A prefix match, so a status line can carry more text after the part the test looks for.
    const auto shown = [&](const QString& prefix) {
        return std::any_of(steps_.begin(), steps_.end(), [&](const ProgressStep& s) { return s.status.startsWith(prefix); });
    };
    EXPECT_TRUE(shown("获取文件夹所在分区大小..."));
    EXPECT_TRUE(shown("格式化动态加密文件..."));
    EXPECT_TRUE(shown("复制文件... "));

    // The list was refreshed and shows the folder on its container.
    ASSERT_EQ(List()->rowCount(), 1);
    EXPECT_EQ(List()->item(0, 0)->text().toStdString(), folder_);
    EXPECT_EQ(List()->item(0, 1)->text().toStdString(), container_);
    // The files are the same through the mount; the container holds none of them readable.
    EXPECT_TRUE(IsMountPoint(folder_));
    EXPECT_EQ(SnapshotTree(folder_), before);
    EXPECT_FALSE(fs::exists(folder_ + "_tmp"));
    // The markers are searched for in the container's raw bytes, so a file copied in without
    // encryption would be found here.
    for (const char* marker : {"PLAINTEXT-MARKER-one", "PLAINTEXT-MARKER-two", "PLAINTEXT-MARKER-three", "中文内容"}) {
        EXPECT_FALSE(FileContains(container_, marker)) << marker;
    }
}

// The handlers come before MakeScratch because the welcome dialog is offered once the window is
// shown. They capture by reference, so folder_ is read only when they run, after MakeScratch has
// set it.
TEST_F(FolderDialogs, TheWelcomeDialogsFolderCommandOpensTheWizardOnThatFolder) {
    bool wizardSeen = false;
    WhenDialog<CWizardDlg>([&](CWizardDlg* welcome) {
        // Registered inside the welcome handler, so it answers the chooser that pressing 1002
        // opens, not some earlier dialog.
        AnswerChooser(folder_);
        Click(welcome, 1002);
    });
    WhenDialog<CLockFolderDlg>([&](CLockFolderDlg* wizard) {
        wizardSeen = true;
        EXPECT_EQ(wizard->windowTitle().toStdString(), "动态加密文件夹 - " + folder_);
        // Cancelling the wizard must leave the folder untouched, with no container and no row in
        // the list.
        Click(wizard, IDCANCEL);
    });
    ASSERT_NO_FATAL_FAILURE(MakeScratch(64ull << 20, true));  // the window offers the welcome once shown
    std::ofstream(folder_ + "/note.txt") << "a note";
    const FolderTree before = SnapshotTree(folder_);
    // Pumps the event loop for up to 10 seconds until the welcome dialog has opened and the wizard
    // handler has run.
    QTRY_VERIFY_WITH_TIMEOUT(wizardSeen, 10000);
    EXPECT_TRUE(boxes_.Shown().empty());
    EXPECT_EQ(SnapshotTree(folder_), before);
    EXPECT_FALSE(fs::exists(container_));
    EXPECT_EQ(List()->rowCount(), 0);
}

TEST_F(FolderDialogs, AFailingRunShowsItsMessageOverTheProgressAndUndoes) {
    // 2 × 30 MiB + 50 MiB is more than the 100 MiB partition has free.
    ASSERT_NO_FATAL_FAILURE(MakeScratch(100ull << 20));
    // One 30 MiB file in a 100 MiB partition is enough to make the space check fail partway
    // through.
    WritePatternFile(folder_ + "/thirty.bin", 30u << 20, 3);
    const FolderTree before = SnapshotTree(folder_);

    AnswerChooser(folder_);
    AnswerWizard(QString::fromUtf8(kPassword), QString());
    WatchProgress();
    Click(window_.get(), kEncryptFolderButton);

    // Exactly one message is shown, the one about too little space, owned by the dialog named
    // dlg141 rather than by the main window.
    EXPECT_EQ(boxes_.ShownIds(), std::vector<int>{kStringTooLittleSpace});
    EXPECT_EQ(boxes_.Shown().front().ownerName, "dlg141");
    // At least one progress step was seen, so the failure came after the procedure had started.
    EXPECT_FALSE(steps_.empty());
    // Undoing means the folder is back as it was, not mounted, with no container and no "_tmp"
    // sibling left behind.
    EXPECT_EQ(SnapshotTree(folder_), before);
    EXPECT_FALSE(IsMountPoint(folder_));
    EXPECT_FALSE(fs::exists(container_));
    EXPECT_FALSE(fs::exists(folder_ + "_tmp"));
    EXPECT_EQ(List()->rowCount(), 0);
}

// A program that starts working in the folder after it was chosen: the procedure
// refuses it before anything changes, and names it over the progress dialog.
TEST_F(FolderDialogs, AProgramThatStartsWorkingInTheFolderIsNamedOverTheProgress) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(64ull << 20));
    fs::create_directories(folder_ + "/sub");
    std::ofstream(folder_ + "/sub/note.txt") << "a note";
    const FolderTree before = SnapshotTree(folder_);

    std::unique_ptr<PathHolder> shell;
    AnswerChooser(folder_);
    AnswerWizard(QString::fromUtf8(kPassword), QString());
    // The holder starts when the progress dialog opens, which is after the folder was chosen and
    // before the procedure checks the folder.
    WhenDialog<CLockFolderCreateDlg>([&](CLockFolderCreateDlg*) {
        shell = std::make_unique<PathHolder>(PathUse::WorkingFolder, folder_ + "/sub", "late-shell");
    });
    Click(window_.get(), kEncryptFolderButton);

    // Checks that the holder was really started and holds the path; otherwise the message checks
    // below would prove nothing.
    ASSERT_TRUE(shell && shell->held());
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    const ui::ShownMessage& box = boxes_.Shown().front();
    EXPECT_EQ(box.ownerName, "dlg141");
    // The message is the resource string, a newline, then one line per holder, such as "
    // late-shell (1234)  /…/Data/sub".
    EXPECT_TRUE(box.text.startsWith(LoadResString(kStringFolderNotWritable) + u'\n')) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(
        QStringLiteral("\n  late-shell (%1)  %2/sub").arg(shell->pid()).arg(QString::fromStdString(folder_))))
        << box.text.toStdString();
    EXPECT_EQ(SnapshotTree(folder_), before);
    EXPECT_FALSE(fs::exists(container_));
    EXPECT_FALSE(fs::exists(folder_ + "_tmp"));
    EXPECT_EQ(List()->rowCount(), 0);
}

TEST_F(FolderDialogs, MountsWithAWrongThenTheRightPassword) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(256ull << 20));
    std::ofstream(folder_ + "/note.txt") << "a note";
    FolderTree encrypted;
    {
        PASSWORD_KEY key{};
        ASSERT_EQ(MakePasswordKey(kPassword, &key), PasswordKeyResult::Ok);
        RecordingUser user;
        CLockFolderCreate procedure(control_, user, false, QStringLiteral("/usr/bin/tessaline"));
        procedure.SetParameters(QString::fromStdString(folder_), QString::fromStdString(container_), key, 1,
                                QStringLiteral("马厩"));
        ASSERT_EQ(procedure.EncryptFolder(), IDOK);
        encrypted = SnapshotTree(folder_);
        MountedVolumeList list;
        ASSERT_TRUE(control_.GetVolumeList(&list));
        ASSERT_TRUE(UnmountEntry(ArrangeVolumeRows(list), 0, control_, user));
        ASSERT_FALSE(fs::exists(folder_));
    }

    bool answered = false;
    AnswerChooser(container_);
    WhenDialog<CLockFolderOpenDlg>([&](CLockFolderOpenDlg* dialog) {
        EXPECT_EQ(dialog->windowTitle().toStdString(), "加载已加密文件夹 - " + container_);
        // The hint stored in the container's record is shown, and both controls, 1025 and 1048,
        // are visible because the hint is not empty.
        EXPECT_EQ(dialog->Control<QLineEdit>(1025)->text(), "马厩");
        EXPECT_FALSE(dialog->Control(1025)->isHidden());
        EXPECT_FALSE(dialog->Control(1048)->isHidden());
        EXPECT_EQ(dialog->Control<QLineEdit>(1022)->text().toStdString(), folder_);
        auto* password = dialog->Control<QLineEdit>(1031);
        password->setText("correct horse!");
        Click(dialog, IDOK);
        // The wrong password is reported at once, inside Click, while the dialog stays open and
        // keeps what was typed.
        EXPECT_EQ(boxes_.ShownIds(), std::vector<int>{kStringWrongPassword});
        EXPECT_EQ(boxes_.Shown().front().ownerName, "dlg148");
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(password->text(), "correct horse!");
        EXPECT_FALSE(IsMountPoint(folder_));
        // Typed with spaces around it, the right password matches.
        password->setText(QStringLiteral("  %1 ").arg(kPassword));
        QTest::keyClick(password, Qt::Key_Return);  // Enter presses OK here
        answered = true;
    });
    Click(window_.get(), kMountFolderButton);

    EXPECT_TRUE(answered);
    // Still only the one message from the wrong attempt; the right one adds none.
    EXPECT_EQ(boxes_.ShownIds(), std::vector<int>{kStringWrongPassword});
    ASSERT_EQ(List()->rowCount(), 1);
    EXPECT_EQ(List()->item(0, 0)->text().toStdString(), folder_);
    EXPECT_TRUE(IsMountPoint(folder_));
    // The mounted tree matches the one taken right after encryption.
    EXPECT_EQ(SnapshotTree(folder_), encrypted);
}

// With VolumeKind=strong the main window's road makes a strong volume: a password longer
// than the compatible kind takes, its record of the strong kind, and the mount dialog
// opens it again with that password only.
TEST_F(FolderDialogs, EncryptsAStrongVolumeThatMountsAgainWithItsPassword) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(256ull << 20));
    // The setting is appended and reloaded into settings_, the same object the already-built
    // window refers to, so the window sees it.
    std::ofstream(WorkPath("Tessaline.ini"), std::ios::app) << "VolumeKind=strong\n";
    settings_.Load(QString::fromStdString(WorkPath("Tessaline.ini")));
    ASSERT_TRUE(settings_.GetStrongVolumes());
    std::ofstream(folder_ + "/说明.txt") << "PLAINTEXT-MARKER-strong 中文内容\n";
    WritePatternFile(folder_ + "/large.bin", 2u << 20, 7);
    const FolderTree before = SnapshotTree(folder_);
    const QString password = QStringLiteral("a strong volume's password, longer than thirty-one bytes");

    AnswerChooser(folder_);
    AnswerWizard(password, "长密码");
    Click(window_.get(), kEncryptFolderButton);
    ASSERT_TRUE(boxes_.Shown().empty()) << boxes_.Shown().front().text.toStdString();
    ASSERT_EQ(List()->rowCount(), 1);
    EXPECT_TRUE(IsMountPoint(folder_));
    EXPECT_EQ(SnapshotTree(folder_), before);
    EXPECT_FALSE(FileContains(container_, "PLAINTEXT-MARKER-strong"));
    {
        // Reads the container's first kContainerHeaderSize bytes and parses its record. The strong
        // flag reports which kind of record was found.
        std::vector<uint8_t> header(kContainerHeaderSize);
        std::ifstream in(container_, std::ios::binary);
        in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
        VOLUME_INFO_BODY body{};
        bool strong = false;
        ASSERT_EQ(ReadAnyVolumeInfoRecord(header.data(), &body, &strong), kVolumeInfoValid);
        EXPECT_TRUE(strong);
        MountedVolumeList list;
        ASSERT_TRUE(control_.GetVolumeList(&list));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].Volume.VolumeKind, kVolumeKindStrong);
        RecordingUser user;
        ASSERT_TRUE(UnmountEntry(ArrangeVolumeRows(list), 0, control_, user));
        ASSERT_FALSE(fs::exists(folder_));
    }
    // The unmount was done outside the window, so its list has to be refreshed before mounting
    // again.
    window_->RefreshVolumeList();

    AnswerChooser(container_);
    WhenDialog<CLockFolderOpenDlg>([&](CLockFolderOpenDlg* dialog) {
        EXPECT_EQ(dialog->Control<QLineEdit>(1025)->text(), "长密码");
        auto* field = dialog->Control<QLineEdit>(1031);
        // A strong volume keeps the whole password, so its first 31 characters alone are refused.
        field->setText(password.left(31));  // what the compatible kind would have kept
        Click(dialog, IDOK);
        EXPECT_EQ(boxes_.ShownIds(), std::vector<int>{kStringWrongPassword});
        EXPECT_FALSE(IsMountPoint(folder_));
        field->setText(password);
        Click(dialog, IDOK);
    });
    Click(window_.get(), kMountFolderButton);
    EXPECT_EQ(boxes_.ShownIds(), std::vector<int>{kStringWrongPassword});
    ASSERT_EQ(List()->rowCount(), 1);
    EXPECT_TRUE(IsMountPoint(folder_));
    EXPECT_EQ(SnapshotTree(folder_), before);
}

TEST_F(FolderDialogs, MountDialogHidesAnEmptyHintTakesOnlyEmptyFoldersAndClosesOnWhatIsNoContainer) {
    ASSERT_NO_FATAL_FAILURE(MakeScratch(64ull << 20));
    const std::string plain = scratch_->path() + "/plain.kvx";
    MakeContainer(plain, 64ull << 20, kPassword);  // a record without a hint
    const std::string shortFile = scratch_->path() + "/short.kvx";
    // One byte short of 1 MiB, which the mount dialog rejects as no container.
    WritePatternFile(shortFile, (1u << 20) - 1, 1);
    std::ofstream(folder_ + "/note.txt") << "a note";
    const std::string emptyFolder = scratch_->path() + "/empty";
    fs::create_directory(emptyFolder);

    struct Case {
        std::string chosen;  // empty: the chooser is cancelled
        std::vector<int> messages;
        bool opens;
    };
    const Case cases[] = {
        {"", {}, false},
        {shortFile, {kStringNotAContainer}, false},
        {plain, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        // Each case starts with no messages, so the check at the end sees only that case's
        // messages.
        boxes_.Clear();
        bool opened = false;
        if (c.chosen.empty()) {
            // Rejecting the chooser gives the dialog no choice, and it closes without opening.
            WhenModal<QFileDialog>([](QFileDialog* chooser) { static_cast<QDialog*>(chooser)->reject(); });
        } else {
            AnswerChooser(c.chosen);
        }
        CLockFolderOpenDlg dialog(control_, program_->volumes.entries, false, QStringLiteral("/usr/bin/tessaline"),
                                  DefaultHeaderKey(), PasswordCodePage());
        // The handler is registered only when the dialog should show, and opened records whether
        // it did.
        if (c.opens) {
            WhenDialog<CLockFolderOpenDlg>([&](CLockFolderOpenDlg* shown) {
                opened = true;
                EXPECT_TRUE(shown->Control(1025)->isHidden());
                EXPECT_TRUE(shown->Control(1048)->isHidden());
                // Button 1030: a folder with files is refused, an empty one taken.
                auto* accessPath = shown->Control<QLineEdit>(1022);
                const QString proposed = accessPath->text();
                AnswerChooser(folder_);
                Click(shown, 1030);
                EXPECT_EQ(boxes_.ShownIds(), std::vector<int>{kStringChooseEmptyFolder});
                // A refused folder leaves the proposed access path unchanged.
                EXPECT_EQ(accessPath->text(), proposed);
                AnswerChooser(emptyFolder);
                Click(shown, 1030);
                EXPECT_EQ(accessPath->text().toStdString(), emptyFolder);
                // Cleared so the case's expected list, which is empty, holds at the end.
                boxes_.Clear();
                QTest::keyClick(shown->Control(1031), Qt::Key_Escape);  // Escape cancels here
            });
        }
        // Every case ends in IDCANCEL: a cancelled chooser, a file that is no container, or Escape
        // in the opened dialog.
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_EQ(opened, c.opens);
        EXPECT_EQ(boxes_.ShownIds(), c.messages);
    }
}

}  // namespace
