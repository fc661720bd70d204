// The folder wizard (138) with its pages 139 and 140, driven by control id: the proposed
// container, the container page's checks and its save dialog, Next / Back keeping what
// was typed, the key rule, and that nothing on disk changes whatever the user does.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>

#include "app/ui/folder/lock_folder_dlg.h"
#include "platform/ui/message_boxes.h"
#include "res/string_table.h"
#include "tests/app_gui/file_dialog_answer.h"
#include "tests/platform_ui/when_modal.h"

namespace {

// Id of the button that advances a page; on page 140 the same button finishes the wizard, which is
// why its text turns from 下一步 to 确定.
constexpr int kNext = 1029;
constexpr int kBack = 1028;
constexpr int kPathEdit = 1021;

// The zero-delay timer fires only once an event loop runs, so an action queued just before DoModal
// runs inside the wizard's modal loop; DoModal returns only after the action has closed the
// dialog.
void WhileModal(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }

// Creates an empty file; ASSERT_TRUE in a void helper returns only from the helper, so the calling
// test keeps running after a failed open.
void Touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// A scratch folder holding the folder "Data" to encrypt.
class FolderWizard : public ::testing::Test {
protected:
    // Gives the folder one file, so the wizard is pointed at a folder that is not empty.
    void SetUp() override {
        ASSERT_TRUE(scratch_.isValid());
        ASSERT_TRUE(QDir(scratch_.path()).mkdir("Data"));
        Touch(Folder() + "/file.txt");
    }

    QString Folder() const { return scratch_.path() + "/Data"; }
    // Hidden and system entries are listed too, so a stray temporary or hidden file left beside
    // "Data" would break the comparisons against {"Data"}.
    QStringList Entries() const {
        return QDir(scratch_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
    }

    // The name of the page shown ("dlg139" or "dlg140"), also while the wizard itself
    // is not on screen; empty when none or both are.
    static QString ShownPage(const CLockFolderDlg& wizard) {
        QStringList shown;
        // Only the wizard's direct child dialogs count as pages; isHidden reads each page's own
        // hide flag, whereas isVisible would be false for every page while the wizard is not
        // shown.
        for (auto* page : wizard.findChildren<ui::KitDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!page->isHidden()) shown << page->objectName();
        }
        return shown.size() == 1 ? shown.front() : QString();
    }
    static QLineEdit* Field(const CLockFolderDlg& wizard, int pageId, int id) {
        // Pages are found by object name, e.g. 139 gives "dlg139"; null comes back when the page
        // or its control is missing.
        auto* page = wizard.findChild<ui::KitDialog*>(QStringLiteral("dlg%1").arg(pageId));
        return page != nullptr ? page->Control<QLineEdit>(id) : nullptr;
    }
    static void Click(CLockFolderDlg& wizard, int id) {
        // A real mouse click emits the button's clicked signal as a user's click would.
        QTest::mouseClick(wizard.Control<QAbstractButton>(id), Qt::LeftButton);
    }

    QTemporaryDir scratch_;
    // Records each message box the wizard raises, with its id and owner, for the tests to check.
    ui::ScriptedMessageBoxes boxes_;
};

TEST_F(FolderWizard, ProposesTheFirstFreeContainerBesideTheFolder) {
    struct Case {
        QStringList taken;
        QString expected;
    };
    // Files touched in earlier cases stay, so the third case finds Data.kvx and Data1.kvx both
    // taken and expects Data2.kvx.
    const Case cases[] = {
        {{}, "Data.kvx"},
        {{"Data.kvx"}, "Data1.kvx"},
        {{"Data1.kvx"}, "Data2.kvx"},
    };
    for (const Case& c : cases) {
        for (const QString& name : c.taken) Touch(scratch_.path() + "/" + name);
        // The folder is passed with a trailing slash; the container is still proposed beside the
        // folder, and the title keeps the path as given.
        CLockFolderDlg wizard(Folder() + "/", PasswordCodePage());
        // InitDialog builds the pages without a modal loop, so the fields can be read directly.
        wizard.InitDialog();
        EXPECT_EQ(Field(wizard, 139, kPathEdit)->text(), scratch_.path() + "/" + c.expected);
        EXPECT_EQ(wizard.windowTitle(), "动态加密文件夹 - " + Folder() + "/");
    }
}

TEST_F(FolderWizard, ContainerPageRefusesWithItsMessagesAndStays) {
    Touch(scratch_.path() + "/taken.kvx");
    const QString longName = scratch_.path() + "/" + QString(260, 'n');
    struct Case {
        QString text;
        int message;
    };
    // Folder() is an existing directory, so a container path equal to it is refused as existing,
    // just like the taken file.
    const Case cases[] = {
        {"/a", kStringContainerPathShort},
        {scratch_.path() + "/taken.kvx", kStringContainerExists},
        {Folder(), kStringContainerExists},
        {longName, kStringContainerPathLong},
        {scratch_.path() + "/missing/x.kvx", kStringContainerNoParent},
    };
    CLockFolderDlg wizard(Folder(), PasswordCodePage());
    wizard.InitDialog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Cleared per case, so ShownIds holds only the message for this case's text.
        boxes_.Clear();
        Field(wizard, 139, kPathEdit)->setText(c.text);
        Click(wizard, kNext);
        EXPECT_EQ(boxes_.ShownIds(), std::vector<int>{c.message});
        EXPECT_EQ(boxes_.Shown().at(0).ownerName, "dlg139");
        EXPECT_EQ(ShownPage(wizard), "dlg139");
        // The button text staying 下一步 shows the wizard never reached page 140.
        EXPECT_EQ(wizard.Control<QAbstractButton>(kNext)->text(), "下一步");
    }
    EXPECT_FALSE(wizard.Completed());
}

TEST_F(FolderWizard, NextAndBackKeepWhatWasTypedAndCheckPageOneAgain) {
    CLockFolderDlg wizard(Folder(), PasswordCodePage());
    const QString container = scratch_.path() + "/store.kvx";
    int result = 0;
    WhileModal([&] {
        Field(wizard, 139, kPathEdit)->setText(container);
        Click(wizard, kNext);
        EXPECT_EQ(ShownPage(wizard), "dlg140");
        EXPECT_EQ(wizard.Control<QAbstractButton>(kNext)->text(), "确定");
        EXPECT_TRUE(wizard.Control(kBack)->isVisible());
        // keyClicks types the text key by key, as a user would; the password keeps leading and
        // trailing spaces, and the confirmation differs by a final "!".
        QTest::keyClicks(Field(wizard, 140, 1031), "  open sesame ");
        QTest::keyClicks(Field(wizard, 140, 1024), "open sesame!");
        Field(wizard, 140, 1025)->setText("门口的垫子");

        Click(wizard, kBack);
        EXPECT_EQ(ShownPage(wizard), "dlg139");
        EXPECT_FALSE(wizard.Control(kBack)->isVisible());
        EXPECT_EQ(Field(wizard, 139, kPathEdit)->text(), container);
        // Page one is checked again: the name was taken meanwhile.
        Touch(container);
        Click(wizard, kNext);
        EXPECT_EQ(boxes_.ShownIds(), std::vector<int>{kStringContainerExists});
        QFile::remove(container);
        Click(wizard, kNext);
        EXPECT_EQ(ShownPage(wizard), "dlg140");
        EXPECT_EQ(Field(wizard, 140, 1031)->text(), "  open sesame ");
        EXPECT_EQ(Field(wizard, 140, 1025)->text(), "门口的垫子");

        // The trimmed password "open sesame" is compared with "open sesame!", so the wizard
        // refuses with kStringPasswordsDiffer and stays open.
        Click(wizard, kNext);  // the confirmation differs
        EXPECT_EQ(boxes_.ShownIds(), (std::vector<int>{kStringContainerExists, kStringPasswordsDiffer}));
        EXPECT_FALSE(wizard.Completed());
        // Now the trimmed password and the confirmation are both "open sesame", so the next click
        // completes the wizard and ends DoModal with IDOK.
        Field(wizard, 140, 1024)->setText("open sesame");
        Click(wizard, kNext);
    });
    result = wizard.DoModal();
    EXPECT_EQ(result, IDOK);
    ASSERT_TRUE(wizard.Completed());
    EXPECT_EQ(wizard.ContainerPath(), container);
    // The expected key is zeroed, then holds the 11 bytes of the trimmed password; the whole
    // structure is compared byte for byte, padding included.
    PASSWORD_KEY expected{};
    std::memcpy(expected.Bytes, "open sesame", 11);
    EXPECT_EQ(0, std::memcmp(wizard.Key(), &expected, sizeof expected));
    EXPECT_EQ(wizard.HintFlag(), 1);
    EXPECT_EQ(wizard.Hint(), "门口的垫子");
    EXPECT_EQ(Entries(), QStringList{"Data"});  // the wizard writes nothing
}

// For a strong volume the wizard takes what the compatible kind refuses as too long, and
// holds the password's bytes (trimmed) rather than a key.
TEST_F(FolderWizard, AStrongVolumesWizardHoldsThePasswordItself) {
    CLockFolderDlg wizard(Folder(), PasswordCodePage());
    wizard.SetVolumeKind(kVolumeKindStrong);
    const QString container = scratch_.path() + "/store.kvx";
    // 40 ASCII letters plus two Chinese characters give 46 UTF-8 bytes, which the strong kind
    // accepts.
    const QString password = QString(40, 'w') + QStringLiteral("密码");
    WhileModal([&] {
        Field(wizard, 139, kPathEdit)->setText(container);
        Click(wizard, kNext);
        Field(wizard, 140, 1031)->setText(QString(256, 'x'));
        Field(wizard, 140, 1024)->setText(QString(256, 'x'));
        Click(wizard, kNext);
        EXPECT_EQ(boxes_.ShownIds(), std::vector<int>{kStringPasswordTooLong});
        EXPECT_FALSE(wizard.Completed());
        // The spaces around the password are trimmed away, so it matches the confirmation and
        // StrongPassword holds only the UTF-8 bytes of password.
        Field(wizard, 140, 1031)->setText(" " + password + " ");
        Field(wizard, 140, 1024)->setText(password);
        Click(wizard, kNext);
    });
    EXPECT_EQ(wizard.DoModal(), IDOK);
    ASSERT_TRUE(wizard.Completed());
    EXPECT_EQ(wizard.VolumeKind(), kVolumeKindStrong);
    EXPECT_EQ(QByteArray(wizard.StrongPassword().data(), static_cast<qsizetype>(wizard.StrongPassword().size())),
              password.toUtf8());
    EXPECT_EQ(Entries(), QStringList{"Data"});  // the wizard writes nothing
}

TEST_F(FolderWizard, CancelOnEitherPageLeavesNoTraceAndKeysDoNothing) {
    // The first pass stays on the container page; the second clicks Next with the proposed
    // container to reach the password page.
    for (const bool onPasswordPage : {false, true}) {
        SCOPED_TRACE(onPasswordPage);
        CLockFolderDlg wizard(Folder(), PasswordCodePage());
        WhileModal([&] {
            if (onPasswordPage) Click(wizard, kNext);
            QLineEdit* field = onPasswordPage ? Field(wizard, 140, 1031) : Field(wizard, 139, kPathEdit);
            for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
                // Each key goes to the focused field and to the wizard itself, so neither path may
                // close the wizard or advance it; only the IDCANCEL button ends it.
                QTest::keyClick(field, key);
                QTest::keyClick(&wizard, key);
            }
            EXPECT_TRUE(wizard.isVisible());
            EXPECT_EQ(ShownPage(wizard), onPasswordPage ? "dlg140" : "dlg139");
            EXPECT_TRUE(boxes_.Shown().empty());
            Click(wizard, IDCANCEL);
        });
        EXPECT_EQ(wizard.DoModal(), IDCANCEL);
        EXPECT_FALSE(wizard.Completed());
        EXPECT_EQ(Entries(), QStringList{"Data"});
    }
}

TEST_F(FolderWizard, SaveDialogPutsAFreeNameIntoThePathAndRefusesATakenOne) {
    Touch(scratch_.path() + "/taken.kvx");
    CLockFolderDlg wizard(Folder(), PasswordCodePage());
    wizard.InitDialog();
    auto* page = wizard.findChild<ui::KitDialog*>("dlg139");
    const QString proposed = Field(wizard, 139, kPathEdit)->text();
    struct Case {
        QString chosen;
        QString expected;
        std::vector<int> messages;
    };
    const Case cases[] = {
        {scratch_.path() + "/taken.kvx", proposed, {kStringContainerExists}},
        {scratch_.path() + "/new.kvx", scratch_.path() + "/new.kvx", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        boxes_.Clear();
        QStringList filters;
        // The handler applies to the next QFileDialog, which the click on control 1030 of page 139
        // opens; it records the filters and answers the dialog with the chosen path.
        WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            filters = dialog->nameFilters();
            TypePathAndAccept(dialog, c.chosen);
        });
        QTest::mouseClick(page->Control<QAbstractButton>(1030), Qt::LeftButton);
        // A taken name leaves the proposed path in place and shows kStringContainerExists; a free
        // name replaces the path.
        EXPECT_EQ(Field(wizard, 139, kPathEdit)->text(), c.expected);
        EXPECT_EQ(boxes_.ShownIds(), c.messages);
        EXPECT_EQ(filters, (QStringList{"动态加密文件(*.kvx)", "All Files (*)"}));
    }
    // Choosing new.kvx only fills in the path, so the save dialog creates no file on disk.
    EXPECT_EQ(Entries(), (QStringList{"Data", "taken.kvx"}));
}

}  // namespace
