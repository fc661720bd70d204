// The folder chooser, driven as a user drives it.
#include <gtest/gtest.h>

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/ui/folder_picker.h"
#include "tests/platform_ui/when_modal.h"

namespace {

// Answers the chooser that the next call opens: picks folder, or cancels when empty.
void AnswerChooser(const QString& folder) {
    WhenModal<QFileDialog>([folder](QFileDialog* chooser) {
        EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
        if (folder.isEmpty()) {
            chooser->reject();
            return;
        }
        chooser->setDirectory(folder);
        chooser->selectFile(folder);
        static_cast<QDialog*>(chooser)->accept();  // as the chooser's own button does
    });
}

TEST(PickFolder, GivesTheChosenFolder) {
    QTemporaryDir scratch;
    ASSERT_TRUE(QDir(scratch.path()).mkdir("文件夹"));
    const QString folder = scratch.path() + "/文件夹";
    AnswerChooser(folder);
    EXPECT_EQ(ui::PickFolder(), folder);
}

TEST(PickFolder, CancelGivesNothing) {
    AnswerChooser({});
    EXPECT_TRUE(ui::PickFolder().isEmpty());
}

// The chooser's type column speaks the interface's language, folders included (the
// test's main installs Qt's Chinese texts as the program does).
TEST(PickFolder, TheTypeColumnIsChinese) {
    QTemporaryDir scratch;
    ASSERT_TRUE(QDir(scratch.path()).mkdir("文件夹"));
    const QAbstractFileIconProvider icons;
    EXPECT_EQ(icons.type(QFileInfo(scratch.path() + "/文件夹")), QStringLiteral("文件夹"));
    EXPECT_EQ(icons.type(QFileInfo("/")), QStringLiteral("驱动器"));
}

}  // namespace
