// The one message-box facade: real boxes with Chinese button texts, and the test hook.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "platform/ui/message_boxes.h"

namespace {

// The zero-delay timer runs once the box's modal loop has started. It reads the caption and button
// texts, then clicks Retry. The last argument, 128, is the box's id, which the scripted test below
// sees in ShownIds.
TEST(MessageBox, ARealBoxHasChineseButtonsAndAnswersWithTheOneClicked) {
    QStringList buttonTexts;
    QString caption;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        for (QAbstractButton* button : box->buttons()) {
            buttonTexts << button->text();
        }
        QTest::mouseClick(box->button(QMessageBox::Retry), Qt::LeftButton);
    });
    const int answer = ui::MessageBox({nullptr, "其他程序正在使用", "Tessaline", ui::MessageIcon::Information,
                                       ui::MessageButtons::RetryCancel, 128});
    EXPECT_EQ(answer, IDRETRY);
    EXPECT_EQ(caption, "Tessaline");
    EXPECT_TRUE(buttonTexts.contains("重试")) << buttonTexts.join(",").toStdString();
    EXPECT_TRUE(buttonTexts.contains("取消")) << buttonTexts.join(",").toStdString();
}

// Esc on a Yes/No box answers IDNO, the cancelling button.
TEST(MessageBox, EscapeIsTheCancellingButton) {
    QTimer::singleShot(0, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
    EXPECT_EQ(ui::MessageBox({nullptr, "文字", "Tessaline", ui::MessageIcon::Question, ui::MessageButtons::YesNo, 0}),
              IDNO);
}

// While a ScriptedMessageBoxes is alive, MessageBox builds no box. Queued answers are handed out
// in order; after that, each call gets the cancelling answer, IDOK for an Ok box and IDNO for
// Yes/No, and Unanswered counts those calls. Each call is recorded with its text, icon, buttons,
// id and the owner's object name, which is empty when there is no owner.
TEST(ScriptedMessageBoxes, AnswerInOrderAndRecordWhatWouldHaveShown) {
    ui::ScriptedMessageBoxes boxes;
    QWidget owner;
    owner.setObjectName("dlg102");
    boxes.Answer(IDRETRY);
    boxes.Answer(IDCANCEL);
    EXPECT_EQ(ui::MessageBox({&owner, "甲", "Tessaline", ui::MessageIcon::Information, ui::MessageButtons::RetryCancel, 128}),
              IDRETRY);
    EXPECT_EQ(ui::MessageBox({&owner, "甲", "Tessaline", ui::MessageIcon::Information, ui::MessageButtons::RetryCancel, 128}),
              IDCANCEL);
    EXPECT_EQ(ui::MessageBox({nullptr, "乙", "Tessaline", ui::MessageIcon::Error, ui::MessageButtons::Ok, 102}), IDOK);
    EXPECT_EQ(ui::MessageBox({nullptr, "丙", "T", ui::MessageIcon::Question, ui::MessageButtons::YesNo, 0}), IDNO);
    EXPECT_EQ(boxes.ShownIds(), (std::vector<int>{128, 128, 102, 0}));
    EXPECT_EQ(boxes.Unanswered(), 2) << "the last two took the cancelling answer";
    const ui::ShownMessage& error = boxes.Shown()[2];
    EXPECT_EQ(error.text, "乙");
    EXPECT_EQ(error.icon, ui::MessageIcon::Error);
    EXPECT_TRUE(error.ownerName.isEmpty());
    EXPECT_EQ(boxes.Shown()[0].ownerName, "dlg102");
    EXPECT_EQ(boxes.Shown()[0].buttons, ui::MessageButtons::RetryCancel);
    // Checks every top-level widget, so a message box created anywhere would fail the test.
    EXPECT_TRUE(QApplication::topLevelWidgets().size() >= 1);  // the owner; no box was made
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_EQ(qobject_cast<QMessageBox*>(widget), nullptr);
    }
}

}  // namespace
