// The password page (140) hosted in a wizard the way both encryption wizards host it:
// the strength meter on every change, the page's check and its messages, the pages at
// the placeholder with Next / OK and Back, and the key rule.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <array>
#include <cstring>

#include "app/ui/common/set_password_dlg.h"
#include "app/ui/common/wizard_pages.h"
#include "platform/ui/message_boxes.h"
#include "res/dialog_templates.h"
#include "res/string_table.h"

namespace {

// Looks the code page up by name; an unknown name fails the current test but still hands back a
// default-constructed page, so the test can go on running.
PasswordCodePage CodePage(const char* name) {
    const std::optional<PasswordCodePage> page = PasswordCodePage::Named(name);
    EXPECT_TRUE(page.has_value()) << name;
    return page.value_or(PasswordCodePage());
}

// Types text into a field one key at a time, as a keyboard (or an input method) would;
// QTest's own typing knows only ASCII.
void Type(QLineEdit* field, const QString& text) {
    for (const QChar c : text) {
        // The key code is 0 and the character travels only as the event's text, so the field
        // inserts it through its text path; this lets Han characters reach the field and fire its
        // change handling the way typing would.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
}

// The folder wizard's frame with its two pages, as a wizard builds them.
class PasswordPage : public ::testing::Test {
protected:
    // The members are built in declaration order: the wizard frame, a first page from the
    // container template, the password page under test, and the page set over the frame. Both
    // pages take the frame's address as their parent.
    explicit PasswordPage(const PasswordCodePage& codePage = PasswordCodePage())
        : wizard_(DialogTemplateOf(kDialogFolderWizard)),
          firstPage_(DialogTemplateOf(kDialogContainerPage), &wizard_),
          page_(codePage, &wizard_),
          pages_(wizard_) {
        // Pages are numbered in the order they are added: the container page is 0 and the password
        // page 1. ShowPage(1) and the placeholder test rely on this.
        pages_.AddPage(firstPage_);
        pages_.AddPage(page_);
        pages_.ShowPage(1);
        wizard_.show();
    }

    QLineEdit* Field(int id) const { return page_.Control<QLineEdit>(id); }
    // Control 1032 is the strength label. Its colour is read from the palette's WindowText role,
    // the same role the meter test compares with StrengthColour.
    QLabel* Meter() const { return page_.Control<QLabel>(1032); }
    QColor MeterColour() const { return Meter()->palette().color(QPalette::WindowText); }

    // The frame is declared first, so it exists before the pages that take its address and is
    // destroyed after them.
    ui::KitDialog wizard_;
    ui::KitDialog firstPage_;
    CSetPasswordDlg page_;
    CWizardPages pages_;
};

// The fixture's page starts at the empty rating in black. Each case then builds a fresh page under
// its own code page and types through key events. It checks that the label text, StrengthColour
// and the label's palette all agree, then clears the field and expects the empty rating again.
TEST_F(PasswordPage, MeterRatesThePasswordAsItIsTyped) {
    EXPECT_EQ(Meter()->text(), "空");
    EXPECT_EQ(MeterColour(), QColor(0, 0, 0));

    struct Case {
        const char* codePage;
        QString typed;
        QString text;
        QColor colour;
    };
    // Length alone does not decide the rating. "aaaaaaaa" rates weak where "abcdefgh" rates very
    // good. The limit is counted in bytes of the code page: 32 single-byte characters are too
    // long, 30 GBK bytes pass, and 16 Han characters (32 GBK bytes) are too long.
    const QString fifteenHan = QStringLiteral("一二三四五六七八九十甲乙丙丁戊");
    const Case cases[] = {
        {"", "abc", "短", QColor(64, 0, 0)},
        {"", "  abc  ", "短", QColor(64, 0, 0)},  // trimmed before it is measured
        {"", "abcdef", "弱", QColor(128, 0, 0)},
        {"", "aaaaaaaa", "弱", QColor(128, 0, 0)},
        {"", "abcdefgh", "很好", QColor(0, 0, 255)},
        {"", QString(31, 'x') + "y", "太长", QColor(255, 0, 0)},
        {"", "   ", "空", QColor(0, 0, 0)},
        // Fifteen Han characters are 30 bytes in GBK but 45 in UTF-8.
        {"GBK", fifteenHan, "很好", QColor(0, 0, 255)},
        {"GBK", fifteenHan + "己", "太长", QColor(255, 0, 0)},
        {"UTF-8", fifteenHan, "太长", QColor(255, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString() + " in " + c.codePage);
        CSetPasswordDlg page(CodePage(c.codePage), &wizard_);
        page.InitDialog();
        auto* field = page.Control<QLineEdit>(1031);
        Type(field, c.typed);
        EXPECT_EQ(page.Control<QLabel>(1032)->text(), c.text);
        EXPECT_EQ(page.StrengthColour(), c.colour);
        EXPECT_EQ(page.Control<QLabel>(1032)->palette().color(QPalette::WindowText), c.colour);
        // Clearing the field also changes its text, so the meter must follow a deletion back to
        // the empty rating.
        field->clear();
        EXPECT_EQ(page.Control<QLabel>(1032)->text(), "空");
    }
}

TEST_F(PasswordPage, ConfirmationAndHintDoNotRateThePassword) {
    // Only field 1031, the password, drives the meter. The confirmation (1024) and the hint (1025)
    // get eight characters, yet the meter keeps the short rating of "abc".
    QTest::keyClicks(Field(1031), "abc");
    QTest::keyClicks(Field(1024), "abcdefgh");
    QTest::keyClicks(Field(1025), "abcdefgh");
    EXPECT_EQ(Meter()->text(), "短");
}

// Each case trips exactly one check. An all-space password counts as empty, 32 bytes are too long,
// and an empty confirmation counts as differing. A 64-character hint is too long where 63 pass.
TEST_F(PasswordPage, ValidatePasswordRefusesWithTheFirstMessageAndKeepsTheOutputs) {
    struct Case {
        QString password, confirmation, hint;
        int message;
    };
    const Case cases[] = {
        {"", "", "", kStringPasswordEmpty},
        {"   ", "   ", "h", kStringPasswordEmpty},
        {QString(32, 'p'), QString(32, 'p'), "", kStringPasswordTooLong},
        {"secret-1", "secret-2", "", kStringPasswordsDiffer},
        {"secret-1", "", "", kStringPasswordsDiffer},
        {"secret-1", "secret-1", QString(64, 'h'), kStringHintTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.toStdString() + "/" + c.confirmation.toStdString());
        Field(1031)->setText(c.password);
        Field(1024)->setText(c.confirmation);
        Field(1025)->setText(c.hint);
        // The recorder is made inside the loop, so each case starts with no boxes recorded.
        ui::ScriptedMessageBoxes boxes;
        // The outputs are preset to sentinels (0x5a, 7, "before") to show that a refusal writes
        // none of them.
        PASSWORD_KEY key{};
        key.Bytes[0] = 0x5a;
        int32_t hintFlag = 7;
        QString hint = "before";
        EXPECT_FALSE(page_.ValidatePassword(&key, &hintFlag, &hint));
        EXPECT_EQ(boxes.ShownIds(), std::vector<int>{c.message});
        ASSERT_EQ(boxes.Shown().size(), 1u);
        EXPECT_EQ(boxes.Shown()[0].ownerName, page_.objectName());
        EXPECT_EQ(key.Bytes[0], 0x5a);
        EXPECT_EQ(hintFlag, 7);
        EXPECT_EQ(hint, "before");
        // The page keeps what was typed.
        EXPECT_EQ(Field(1031)->text(), c.password);
        EXPECT_EQ(Field(1025)->text(), c.hint);
    }
}

// The key is filled with 0xee first, and the expected array is zero past the password's bytes.
// Equality therefore proves the trimmed bytes go to the front and every later byte is zeroed. The
// second case is the largest accepted: 31 bytes with a 63-character hint.
TEST_F(PasswordPage, ValidatePasswordMakesTheKeyFromTheTrimmedBytes) {
    struct Case {
        QString password, confirmation, hint;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"  open sesame  ", "open sesame", "", "open sesame"},
        {QString(31, 'k'), QString(31, 'k'), QString(63, 'h'), QByteArray(31, 'k')},
        {"密码", "密码", "生日", QByteArray("\xe5\xaf\x86\xe7\xa0\x81")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        Field(1031)->setText(c.password);
        Field(1024)->setText(c.confirmation);
        Field(1025)->setText(c.hint);
        ui::ScriptedMessageBoxes boxes;
        PASSWORD_KEY key;
        std::memset(&key, 0xee, sizeof key);
        int32_t hintFlag = 0;
        QString hint;
        ASSERT_TRUE(page_.ValidatePassword(&key, &hintFlag, &hint));
        EXPECT_TRUE(boxes.Shown().empty());
        std::array<uint8_t, sizeof key> expected{};
        // Only the case's bytes are copied; the rest of the array stays zero from its
        // value-initialisation.
        std::memcpy(expected.data(), c.bytes.constData(), static_cast<size_t>(c.bytes.size()));
        EXPECT_EQ(0, std::memcmp(&key, expected.data(), sizeof key));
        EXPECT_EQ(hintFlag, 1);  // also without a hint
        EXPECT_EQ(hint, c.hint);
    }
}

// A strong volume's page: the meter and the check take up to 255 bytes, and the password
// leaves the page as its bytes. What the compatible kind calls too long is fine here.
TEST_F(PasswordPage, AStrongVolumesPageTakesUpTo255Bytes) {
    // On a strong page 32 bytes rate very good. The second case trims to 255 bytes: 254 from the
    // pairs plus one "q". 256 single bytes are too long, and 85 Han characters at 3 UTF-8 bytes
    // each make exactly 255. A 255-byte run of one letter still rates weak.
    page_.SetVolumeKind(kVolumeKindStrong);
    struct Case {
        QString typed;
        QString meter;
        int message;  // 0: accepted
        QByteArray bytes;
    };
    const Case cases[] = {
        {QStringLiteral("pq").repeated(16), "很好", 0, QByteArray("pq").repeated(16)},
        {"  " + QStringLiteral("qr").repeated(127) + "q ", "很好", 0, QByteArray("qr").repeated(127) + "q"},
        {QString(256, 'r'), "太长", kStringPasswordTooLong, {}},
        {QString(255, 'r'), "弱", 0, QByteArray(255, 'r')},
        // 86 Han characters are 258 bytes in UTF-8; 85 are 255.
        {QStringLiteral("密码").repeated(42) + "密", "很好", 0, (QStringLiteral("密码").repeated(42) + "密").toUtf8()},
        {QStringLiteral("密码").repeated(43), "太长", kStringPasswordTooLong, {}},
        {"abc", "短", 0, "abc"},
        {"", "空", kStringPasswordEmpty, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.size());
        // Setting the text without typing is enough to re-rate the meter.
        Field(1031)->setText(c.typed);
        Field(1024)->setText(c.typed);
        Field(1025)->clear();
        EXPECT_EQ(Meter()->text(), c.meter);
        ui::ScriptedMessageBoxes boxes;
        SecureBuffer password;
        // The length is preset to 99 so a refusal can be seen to leave it alone. The bytes are
        // compared over the returned length, not over the buffer's own size.
        size_t length = 99;
        int32_t hintFlag = 0;
        QString hint = "before";
        const bool accepted = page_.ValidateStrongPassword(&password, &length, &hintFlag, &hint);
        EXPECT_EQ(accepted, c.message == 0);
        if (c.message == 0) {
            EXPECT_TRUE(boxes.Shown().empty());
            ASSERT_FALSE(password.empty());
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(password.data()), static_cast<qsizetype>(length)),
                      c.bytes);
            EXPECT_EQ(hintFlag, 1);
            EXPECT_EQ(hint, "");
        } else {
            EXPECT_EQ(boxes.ShownIds(), std::vector<int>{c.message});
            EXPECT_EQ(length, 99u) << "the outputs stay as they were";
            EXPECT_EQ(hint, "before");
        }
    }
    // Back to the compatible kind, the same 32 bytes are too long at once.
    Field(1031)->setText(QStringLiteral("pq").repeated(16));
    // Switching the kind re-rates the text already in the field: the 32 bytes accepted a moment
    // ago now show as too long, with nothing typed.
    page_.SetVolumeKind(kVolumeKindCompatible);
    EXPECT_EQ(Meter()->text(), "太长");
}

// The page sits directly on its own frame, with no page set and an empty hint. The comparison
// covers five bytes ending in zero, so the key must hold the page's encoding with a zero right
// after it.
TEST(PasswordPageCodePage, TheSettingDecidesTheKeysBytes) {
    ui::KitDialog wizard(DialogTemplateOf(kDialogFolderWizard));
    CSetPasswordDlg page(CodePage("GBK"), &wizard);
    page.InitDialog();
    page.Control<QLineEdit>(1031)->setText("密码");
    page.Control<QLineEdit>(1024)->setText("密码");
    PASSWORD_KEY key{};
    int32_t hintFlag = 0;
    QString hint;
    ASSERT_TRUE(page.ValidatePassword(&key, &hintFlag, &hint));
    const uint8_t gbk[] = {0xc3, 0xdc, 0xc2, 0xeb, 0};
    EXPECT_EQ(0, std::memcmp(key.Bytes, gbk, sizeof gbk));
}

// A new password the code page cannot hold is refused with a message naming the code
// page ("密码密码" under ISO-8859-1 would become "????"); no key is made.
TEST(PasswordPageCodePage, APasswordTheCodePageCannotHoldIsRefused) {
    // The refusal is a single box whose text names the code page, and the key byte and hint flag
    // keep their sentinels.
    ui::KitDialog wizard(DialogTemplateOf(kDialogFolderWizard));
    CSetPasswordDlg page(CodePage("ISO-8859-1"), &wizard);
    page.InitDialog();
    page.Control<QLineEdit>(1031)->setText("密码密码");
    page.Control<QLineEdit>(1024)->setText("密码密码");
    ui::ScriptedMessageBoxes boxes;
    PASSWORD_KEY key{};
    key.Bytes[0] = 0x5a;
    int32_t hintFlag = 7;
    QString hint = "before";
    EXPECT_FALSE(page.ValidatePassword(&key, &hintFlag, &hint));
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_TRUE(boxes.Shown()[0].text.contains("ISO-8859-1")) << boxes.Shown()[0].text.toStdString();
    EXPECT_EQ(key.Bytes[0], 0x5a);
    EXPECT_EQ(hintFlag, 7);
}

TEST_F(PasswordPage, PagesSitAtThePlaceholderAndTheButtonsFollowThePage) {
    // Both pages take the placeholder control's position. The password page's size is its
    // dialog-unit rectangle of 305 by 145 mapped to pixels, and it stays a child widget rather
    // than a window.
    const QPoint corner = wizard_.Control(CWizardPages::kPlaceholderId)->pos();
    EXPECT_EQ(firstPage_.pos(), corner);
    EXPECT_EQ(page_.pos(), corner);
    EXPECT_EQ(page_.size(), page_.MapDialogRect(QRect(0, 0, 305, 145)).size());
    EXPECT_FALSE(page_.isWindow());

    auto* next = wizard_.Control<QAbstractButton>(CWizardPages::kNextId);
    QWidget* back = wizard_.Control(CWizardPages::kBackId);
    // The button labels follow the page: 下一步 with Back hidden on the first page, and 确定 with Back
    // shown on the last page.
    pages_.ShowPage(0);
    EXPECT_TRUE(firstPage_.isVisible());
    EXPECT_FALSE(page_.isVisible());
    EXPECT_EQ(next->text(), "下一步");
    EXPECT_FALSE(back->isVisible());
    EXPECT_FALSE(pages_.OnLastPage());

    pages_.ShowPage(1);
    EXPECT_FALSE(firstPage_.isVisible());
    EXPECT_TRUE(page_.isVisible());
    EXPECT_EQ(next->text(), "确定");
    EXPECT_TRUE(back->isVisible());
    EXPECT_TRUE(pages_.OnLastPage());
}

TEST_F(PasswordPage, EscapeAndEnterNeitherCloseThePageNorCheckIt) {
    ui::ScriptedMessageBoxes boxes;
    QTest::keyClicks(Field(1031), "abc");
    // Escape, Return and Enter go to both the password and confirmation fields. Afterwards the
    // page and wizard stay visible, the text is kept, and no box appears, so no check ran.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(Field(1031), key);
        QTest::keyClick(Field(1024), key);
    }
    EXPECT_TRUE(page_.isVisible());
    EXPECT_TRUE(wizard_.isVisible());
    EXPECT_EQ(Field(1031)->text(), "abc");
    EXPECT_TRUE(boxes.Shown().empty());
}

}  // namespace
