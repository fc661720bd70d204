// The settings, welcome and about dialogs, driven by control id, and what they leave in
// the settings file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include "app/program_context.h"
#include "app/ui/about_dlg.h"
#include "app/ui/main_dlg.h"
#include "app/ui/option_dlg.h"
#include "app/ui/wizard_dlg.h"
#include "platform/ui/kit_button.h"
#include "platform/ui/message_boxes.h"
#include "res/string_table.h"
#include "tests/app_gui/file_dialog_answer.h"
#include "tests/app_volume/scoped_environment.h"
#include "tests/platform_ui/when_modal.h"

namespace {

// Queues the action on the event loop with no delay, so it runs only once DoModal has started its
// own loop. It must therefore be called before DoModal, which blocks until the dialog ends, and
// the action must end the dialog or the test hangs.
void WhileModal(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }

// Looks the control up by its dialog id and sends it a real left click. Check boxes are buttons
// too, so the same helper toggles them.
void Click(ui::KitDialog& dialog, int id) { QTest::mouseClick(dialog.Control<QAbstractButton>(id), Qt::LeftButton); }

// A settings file in a scratch folder, loaded into a CAppSettings.
class SettingsFile : public ::testing::Test {
protected:
    // Replaces the whole file with text. The ASSERT inside this void helper stops only the helper,
    // and the calling test then goes on.
    void Write(const QByteArray& text) {
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // A file that cannot be opened, such as one never written, reads as an empty array rather than
    // failing the test.
    QByteArray Read() const {
        QFile file(Path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The file lives in the scratch folder, which QTemporaryDir removes when the fixture is
    // destroyed, so each test starts without it.
    QString Path() const { return scratch_.path() + "/Tessaline.ini"; }
    void Load() { settings_.Load(Path()); }
    // What a fresh start would read.
    CAppSettings Reloaded() const {
        CAppSettings fresh;
        fresh.Load(Path());
        return fresh;
    }

    QTemporaryDir scratch_;
    CAppSettings settings_;
};

using OptionDialog = SettingsFile;

TEST_F(OptionDialog, ShowsTheSettingsAndOkWritesBothKeys) {
    struct Case {
        int showWelcome, openPath;
        std::vector<int> clicks;
        int expectedShowWelcome, expectedOpenPath;
    };
    // Control 1044 shows ShowWelcome and 1045 shows OpenPath, as the checks inside the lambda
    // require. Example: {1, 0, {1045, 1044}} shows 1044 checked and 1045 clear; the clicks flip
    // both, so OK writes ShowWelcome=0 and OpenPath=1. In the last case 1045 is clicked twice and
    // ends where it began.
    const Case cases[] = {
        {0, 1, {}, 0, 1},
        {1, 1, {1044}, 0, 1},
        {1, 0, {1045, 1044}, 0, 1},
        {0, 0, {1044, 1045, 1045}, 1, 0},
    };
    for (const Case& c : cases) {
        // The leading "; kept" line lets the last check prove that saving rewrites only the keys
        // and keeps the rest of the file.
        Write(QStringLiteral("; kept\n[Option]\nShowWelcome=%1\nOpenPath=%2\n").arg(c.showWelcome).arg(c.openPath).toUtf8());
        Load();
        COptionDlg dialog(settings_);
        WhileModal([&] {
            EXPECT_EQ(dialog.Control<QCheckBox>(1044)->isChecked(), c.showWelcome != 0);
            EXPECT_EQ(dialog.Control<QCheckBox>(1045)->isChecked(), c.openPath != 0);
            for (const int id : c.clicks) Click(dialog, id);
            Click(dialog, IDOK);
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(settings_.GetShowWelcome(), c.expectedShowWelcome);
        EXPECT_EQ(settings_.GetOpenPath(), c.expectedOpenPath);
        const CAppSettings reloaded = Reloaded();
        EXPECT_EQ(reloaded.GetShowWelcome(), c.expectedShowWelcome);
        EXPECT_EQ(reloaded.GetOpenPath(), c.expectedOpenPath);
        EXPECT_TRUE(Read().startsWith("; kept\n")) << "the rest of the file stays";
    }
}

TEST_F(OptionDialog, ShowsTheUnmountRulesAndOkWritesThem) {
    struct Case {
        QByteArray file;
        QString shownMinutes;
        bool shownSleep, shownLogout;
        QString typedMinutes;  // typed over the field's text; digits only get in
        std::vector<int> clicks;
        int minutes, beforeSleep, atLogout;
    };
    // With no file the dialog shows 0 and both boxes checked. In the second case "-7x" leaves only
    // 7 in the field, and the two clicks clear 1061 (shown clear, so it becomes checked) and 1062.
    // In the third an emptied field is saved as 0.
    const Case cases[] = {
        {"", QStringLiteral("0"), true, true, QStringLiteral("15"), {}, 15, 1, 1},
        {"[Option]\nAutoUnmountMinutes=5\nUnmountBeforeSleep=0\n", QStringLiteral("5"), false, true,
         QStringLiteral("-7x"), {1061, 1062}, 7, 1, 0},
        {"[Option]\nAutoUnmountMinutes=20\n", QStringLiteral("20"), true, true, QString(), {}, 0, 1, 1},
    };
    for (const Case& c : cases) {
        Write("; kept\n" + c.file);
        Load();
        COptionDlg dialog(settings_);
        WhileModal([&] {
            auto* minutes = dialog.Control<QLineEdit>(1060);
            EXPECT_EQ(minutes->text(), c.shownMinutes);
            EXPECT_EQ(dialog.Control<QCheckBox>(1061)->isChecked(), c.shownSleep);
            EXPECT_EQ(dialog.Control<QCheckBox>(1062)->isChecked(), c.shownLogout);
            // Selecting all and then pressing Backspace empties the field, so the typed text
            // replaces the shown value instead of being appended to it.
            minutes->selectAll();
            QTest::keyClick(minutes, Qt::Key_Backspace);
            QTest::keyClicks(minutes, c.typedMinutes);
            for (const int id : c.clicks) Click(dialog, id);
            Click(dialog, IDOK);
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        const CAppSettings reloaded = Reloaded();
        EXPECT_EQ(reloaded.GetAutoUnmountMinutes(), c.minutes) << c.file.constData();
        EXPECT_EQ(reloaded.GetUnmountBeforeSleep(), c.beforeSleep) << c.file.constData();
        EXPECT_EQ(reloaded.GetUnmountAtLogout(), c.atLogout) << c.file.constData();
        EXPECT_TRUE(Read().startsWith("; kept\n")) << "the rest of the file stays";
    }
}

// Box 1063: checked means new encryptions make strong volumes. A file that never named a
// kind keeps naming none while the box stays clear.
TEST_F(OptionDialog, TheStrongVolumeBoxShowsAndWritesVolumeKind) {
    struct Case {
        QByteArray file;
        bool shown;
        int clicks;
        bool strong;
        QByteArray written;  // what the file then says, or "" for no VolumeKind line
    };
    // A file that reads "Strong" shows the box checked and is written back as lower-case "strong".
    // A file that already names "compatible" keeps naming it after two clicks, while an untouched
    // file with no kind gets no line at all.
    const Case cases[] = {
        {"", false, 0, false, ""},
        {"", false, 1, true, "VolumeKind=strong"},
        {"[Option]\nVolumeKind=Strong\n", true, 0, true, "VolumeKind=strong"},
        {"[Option]\nVolumeKind=strong\n", true, 1, false, "VolumeKind=compatible"},
        {"[Option]\nVolumeKind=compatible\n", false, 2, false, "VolumeKind=compatible"},
    };
    for (const Case& c : cases) {
        Write("; kept\n" + c.file);
        Load();
        COptionDlg dialog(settings_);
        WhileModal([&] {
            auto* box = dialog.Control<QCheckBox>(1063);
            EXPECT_EQ(box->isChecked(), c.shown) << c.file.constData();
            // Checks only that the box's label carries this fixed phrase, not the whole text.
            EXPECT_TRUE(box->text().contains(QStringLiteral("旧版本无法打开")));
            for (int i = 0; i < c.clicks; ++i) Click(dialog, 1063);
            Click(dialog, IDOK);
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(Reloaded().GetStrongVolumes(), c.strong) << c.file.constData();
        // An empty expected value means the saved file must have no VolumeKind line.
        if (c.written.isEmpty()) {
            EXPECT_FALSE(Read().contains("VolumeKind")) << c.file.constData();
        } else {
            EXPECT_TRUE(Read().contains(c.written)) << Read().constData();
        }
        EXPECT_TRUE(Read().startsWith("; kept\n")) << "the rest of the file stays";
    }
}

// The click on 1063 is undone by Cancel: the file stays byte for byte the same and the in-memory
// setting stays off.
TEST_F(OptionDialog, CancelKeepsTheVolumeKind) {
    const QByteArray original = "[Option]\nVolumeKind=compatible\n";
    Write(original);
    Load();
    COptionDlg dialog(settings_);
    WhileModal([&] {
        Click(dialog, 1063);
        Click(dialog, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(Read(), original);
    EXPECT_FALSE(settings_.GetStrongVolumes());
}

// Load runs on a missing file here, so OK must create the file and write the defaults,
// ShowWelcome=1 and OpenPath=1.
TEST_F(OptionDialog, OkWithoutAFileCreatesIt) {
    Load();
    COptionDlg dialog(settings_);
    WhileModal([&] { Click(dialog, IDOK); });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(Reloaded().GetShowWelcome(), 1);
    EXPECT_TRUE(Read().contains("ShowWelcome=1"));
    EXPECT_TRUE(Read().contains("OpenPath=1"));
}

TEST_F(OptionDialog, CancelEscAndTheCloseBoxChangeNothing) {
    const QByteArray original = "[Option]\nShowWelcome=0\nOpenPath=1\n";
    // The Cancel button, Esc and closing the window must each end the dialog with IDCANCEL.
    const std::function<void(ui::KitDialog&)> endings[] = {
        [](ui::KitDialog& d) { Click(d, IDCANCEL); },
        [](ui::KitDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); },
        [](ui::KitDialog& d) { d.close(); },
    };
    for (const auto& end : endings) {
        // Each ending restarts from the same file and a fresh load, so one ending's result cannot
        // leak into the next.
        Write(original);
        Load();
        COptionDlg dialog(settings_);
        WhileModal([&] {
            Click(dialog, 1044);
            Click(dialog, 1045);
            end(dialog);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_EQ(Read(), original);
        EXPECT_EQ(settings_.GetShowWelcome(), 0);
        EXPECT_EQ(settings_.GetOpenPath(), 1);
    }
}

class WelcomeDialog : public SettingsFile {
protected:
    void SetUp() override {
        // ShowWelcome starts at 1, so a 0 read back can only come from the dialog.
        Write("[Option]\nShowWelcome=1\n");
        Load();
    }

    CDriverControl driver_;  // never opened: the welcome dialog itself asks nothing of it
    // Built from settings_ and driver_, which are both constructed before it: the base class
    // first, then driver_, which is declared above it.
    ProgramContext program_{settings_, driver_, QStringLiteral("/usr/bin/tessaline"), {}, {}};
    // Records the messages the code asks to show instead of showing them, so tests can check their
    // ids, owners and number.
    ui::ScriptedMessageBoxes boxes_;
};

// Answers the folder chooser that the next click opens with folder.
void AnswerChooser(const QString& folder) {
    // The chooser blocks once it opens, so the answer has to be registered before the click that
    // opens it.
    WhenModal<QFileDialog>([folder](QFileDialog* chooser) { TypePathAndAccept(chooser, folder); });
}

TEST_F(WelcomeDialog, DontShowAgainWritesZeroAtOnceWhateverTheBoxShows) {
    CWizardDlg dialog(program_);
    WhileModal([&] {
        for (const int id : {1002, 1003}) {
            EXPECT_EQ(dialog.Control<ui::KitButton>(id)->Image().size(), QSize(48, 48)) << id;
        }
        // The first click on 1000 saves 0 at once, before any OK. The second click clears the box
        // again but leaves the file at 0 and the dialog open.
        Click(dialog, 1000);
        EXPECT_TRUE(dialog.Control<QCheckBox>(1000)->isChecked());
        EXPECT_EQ(Reloaded().GetShowWelcome(), 0) << "saved at the first click";
        Click(dialog, 1000);
        EXPECT_FALSE(dialog.Control<QCheckBox>(1000)->isChecked());
        EXPECT_TRUE(dialog.isVisible());
        Click(dialog, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(Reloaded().GetShowWelcome(), 0) << "clearing the box again does not bring the welcome back";
    EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(WelcomeDialog, ARefusedFolderIsExplainedAndTheDialogStaysOpen) {
    // A driver root that does not exist: the partitions cannot be listed, whatever this
    // machine's disks and whatever host runs on the usual root.
    const NamespaceRootOverride noDriver(scratch_.path().toStdString() + "/no-driver-here");
    CWizardDlg dialog(program_);
    WhileModal([&] {
        // The root folder is refused with kStringChooseFolder, shown over the welcome dialog,
        // which is named dlg129.
        AnswerChooser("/");
        Click(dialog, 1002);
        EXPECT_EQ(boxes_.ShownIds(), std::vector<int>{kStringChooseFolder});
        EXPECT_EQ(boxes_.Shown().front().ownerName, "dlg129");
        EXPECT_TRUE(dialog.isVisible());
        // No driver namespace, so the partitions cannot be listed: 135, and the dialog
        // stays open.
        Click(dialog, 1003);
        EXPECT_EQ(boxes_.ShownIds(), (std::vector<int>{kStringChooseFolder, kStringNoPartitionList}));
        EXPECT_EQ(boxes_.Shown().back().ownerName, "dlg129");
        EXPECT_TRUE(dialog.isVisible());
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // Ending with Esc leaves no chosen folder and a chosen device of size 0.
    EXPECT_TRUE(dialog.ChosenFolder().isEmpty());
    EXPECT_EQ(dialog.ChosenDevice().Size, 0u);
}

TEST_F(WelcomeDialog, AFolderThatPassesTheChecksEndsItWithOk) {
    // A folder name outside ASCII checks that the chosen path comes back unchanged.
    const QString folder = scratch_.path() + "/文档";
    ASSERT_TRUE(QDir().mkdir(folder));
    CWizardDlg dialog(program_);
    WhileModal([&] {
        AnswerChooser(folder);
        Click(dialog, 1002);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.ChosenFolder(), folder);
    EXPECT_TRUE(boxes_.Shown().empty());
}

TEST(AboutDialog, ShowsTheNameAsWrittenAndEndsWithOk) {
    CAboutDlg dialog;
    WhileModal([&] {
        // The label reads the name and number run together, with no blank between them.
        EXPECT_EQ(dialog.Control<QLabel>(1049)->text(), "Tessaline1.0");
        EXPECT_EQ(dialog.windowTitle(), "关于");
        QTest::keyClick(&dialog, Qt::Key_Return);  // the default button
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

}  // namespace

// A restarted program opens its window where the old one was; without a position (or
// with a 0 in it) the window stays where it would open anyway.
TEST_F(SettingsFile, ARestartedWindowOpensAtTheOldWindowsPlace) {
    Load();
    CDriverControl driver;  // not opened: the list is simply empty
    // Builds a main window for the given restart switch, shows it, reads its position and hides it
    // again. Each call makes a fresh ProgramContext and window.
    const auto openedAt = [&](RestartSwitch restart) {
        ProgramContext program{settings_, driver, QStringLiteral("/usr/bin/tessaline"), restart, {}};
        CMainDlg window(program);
        window.InitDialog();
        window.show();
        const QPoint position = window.pos();
        window.hide();
        return position;
    };
    // The position with no restart switch is the baseline. A restart whose x or y is 0 must open
    // there too, so {true, 0, 90} gives the same point as {}.
    const QPoint usual = openedAt({});
    EXPECT_EQ(openedAt({true, 150, 90}), QPoint(150, 90));
    EXPECT_EQ(openedAt({true, -5, 30}), QPoint(-5, 30));
    EXPECT_EQ(openedAt({true, 0, 90}), usual);
    EXPECT_EQ(openedAt({true, 150, 0}), usual);
    EXPECT_EQ(openedAt({false, 150, 90}), usual) << "only a restart moves it";
}
