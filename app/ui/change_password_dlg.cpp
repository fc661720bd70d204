/*
 * Changes the password of a mounted strong volume in a dialog. The constructor wires OK to OnOK
 * and the new-password field to UpdateStrength, and OnInitDialog names the volume and paints the
 * meter once. OnOK checks the three fields, wipes their text, runs the header change beside the
 * window and reports its outcome. The old password is only checked to be a password of the strong
 * kind, while the new one must fit the code page and pass the strong rules with its confirmation.
 * changed_ becomes true only on Changed and OldSlotsLeft, the two outcomes that end the dialog
 * with IDOK.
 */
#include "app/ui/change_password_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include "app/show_message.h"
#include "app/ui/common/set_password_dlg.h"
#include "app/shell/volume_rows.h"
#include "app/ui/window_user.h"
#include "app/workflows/common/beside_user.h"
#include "app/workflows/common/mounted_password_change.h"
#include "app/workflows/common/password_code_page_check.h"
#include "app/workflows/common/password_rules.h"
#include "platform/system/device_handle.h"
#include "platform/ui/message_boxes.h"
#include "res/control_ids.h"
#include "res/dialog_templates.h"
#include "res/string_table.h"

namespace {

using control_ids::kChangedVolumeText;
using control_ids::kNewConfirmationEdit;
using control_ids::kNewPasswordEdit;
using control_ids::kNewStrengthLabel;
using control_ids::kOldPasswordEdit;

// The volume as the list names it: where it is reached, and what it is kept in.
QString VolumeName(const MOUNTED_VOLUME& entry) {
    const VolumeRowTexts texts = VolumeRowTextsOf(entry);
    // accessPath comes first and sourcePath goes in parentheses: with accessPath X: and sourcePath
    // D:\data the name reads X:(D:\data).
    return QStringLiteral("%1(%2)").arg(texts.accessPath, texts.sourcePath);
}

// Typed text that held a password: overwritten before Qt lets it go.
void Wipe(QString& text) { text.fill(QChar(0)); }

}  // namespace

// Builds its text with VolumeName, so a NotStrong result here and any other caller show the volume
// named the same way.
QString CompatiblePasswordText(const MOUNTED_VOLUME& entry) {
    return QStringLiteral(
               "%1 是兼容类型的卷:它的密码就是数据密钥,换密码就要重新加密全部数据,因此不能修改密码。\n"
               "只有强加密卷可以修改密码:在“设置”中勾选“新加密使用强加密卷”,再加密的文件夹和设备就是强加密卷。")
        .arg(VolumeName(entry));
}

CChangePasswordDlg::CChangePasswordDlg(const MOUNTED_VOLUME& entry, const PasswordSettings& settings,
                                       QWidget* parent)
    : KitDialog(DialogTemplateOf(kDialogChangePassword), parent), entry_(entry), settings_(settings) {
    OnCommand(IDOK, [this] { OnOK(); });
    // Only the new password's own changes re-rate the meter; typing in the old password or the
    // confirmation does not repaint it.
    connect(Control<QLineEdit>(kNewPasswordEdit), &QLineEdit::textChanged, this, [this] { UpdateStrength(); });
}

void CChangePasswordDlg::OnInitDialog() {
    auto* volume = Control<QLabel>(kChangedVolumeText);
    volume->setWordWrap(true);
    // The tooltip repeats the full text next to the wrapped label.
    volume->setText(QStringLiteral("修改强加密卷 %1 的密码").arg(VolumeName(entry_)));
    volume->setToolTip(volume->text());
    // Paints the meter for the still empty field before any typing.
    UpdateStrength();
}

void CChangePasswordDlg::UpdateStrength() {
    // The rating is always for the strong kind, so the meter's length limit is the strong volume's
    // and not the one from the settings.
    const PasswordStrength strength =
        RatePasswordStrength(Control<QLineEdit>(kNewPasswordEdit)->text(), settings_.codePage, kVolumeKindStrong);
    PaintStrengthMeter(Control<QLabel>(kNewStrengthLabel), strength.text,
                       QColor(strength.red, strength.green, strength.blue));
}

void CChangePasswordDlg::Say(const QString& text) {
    ui::MessageBox({this, text, LoadResString(kStringCaption)});
}

void CChangePasswordDlg::OnOK() {
    QString oldText = Control<QLineEdit>(kOldPasswordEdit)->text();
    QString newText = Control<QLineEdit>(kNewPasswordEdit)->text();
    QString confirmationText = Control<QLineEdit>(kNewConfirmationEdit)->text();
    // The new password is checked as the password page checks a strong volume's; the
    // old one only needs to be a password at all.
    const QString codePageRefusal = PasswordCodePageRefusal(newText, settings_.codePage);
    // Built before any check; its Refusal is read first, and its bytes are kept for the change
    // below.
    const TypedPassword oldPassword(oldText, settings_.codePage, kVolumeKindStrong);
    SecureBuffer newPassword;
    size_t newLength = 0;
    int32_t unusedHintFlag = 0;
    QString unusedHint;
    int refusal = oldPassword.Refusal();
    if (refusal == 0 && codePageRefusal.isEmpty()) {
        // Runs only when the old password and the code page both pass, so newPassword and
        // newLength stay empty otherwise. The hint is passed empty and both hint outputs are
        // discarded.
        refusal = ValidateStrongPassword(newText, confirmationText, QString(), &newPassword, &newLength,
                                         &unusedHintFlag, &unusedHint, settings_.codePage);
    }
    // The copies are wiped before any message or return, so every path leaves them zeroed.
    Wipe(oldText);
    Wipe(newText);
    Wipe(confirmationText);
    // A refusal outranks the code-page text: an unusable old password is reported even when the
    // new password also fails to fit the code page.
    if (refusal != 0) {
        ShowMessage(this, refusal);
        return;
    }
    if (!codePageRefusal.isEmpty()) {
        Say(codePageRefusal);
        return;
    }

    // Two key derivations, about a second each on the machine that made the volume: on
    // a thread of their own, while the window paints and takes no command.
    MountedPasswordChange result = MountedPasswordChange::NewSlotFailed;
    const std::string root = NamespaceRoot();
    // A view into newPassword's buffer, not a copy, so newPassword must outlive the change below.
    const std::string_view newBytes(reinterpret_cast<const char*>(newPassword.data()), newLength);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    RunProcedure([&] {
        CWindowUser waiting(this);
        result = RunBesideUser(waiting, [&] {
            return ChangeMountedVolumePassword(root, entry_.Volume, settings_.headerKey, oldPassword.Bytes(), newBytes);
        });
    });
    // Restored once RunProcedure returns, before any outcome is reported.
    QApplication::restoreOverrideCursor();

    const QString name = VolumeName(entry_);
    // Every case returns. Only Changed and OldSlotsLeft set changed_ and close the dialog; the
    // others leave it open for another try.
    switch (result) {
    case MountedPasswordChange::Changed:
        changed_ = true;
        Say(QStringLiteral("%1 的密码已修改,从现在起只有新密码能打开它").arg(name));
        EndDialog(IDOK);
        return;
    case MountedPasswordChange::WrongPassword:
        ShowMessage(this, kStringWrongPassword);  // nothing changed; the user may try again
        // Focus goes back to the old password with its text selected, so the user can simply
        // retype it.
        Control<QLineEdit>(kOldPasswordEdit)->setFocus();
        Control<QLineEdit>(kOldPasswordEdit)->selectAll();
        return;
    case MountedPasswordChange::NotStrong: Say(CompatiblePasswordText(entry_)); return;
    case MountedPasswordChange::Unreadable:
        Say(QStringLiteral("无法打开 %1 的加密数据,密码没有修改").arg(name));
        return;
    case MountedPasswordChange::NotTheVolume:
        Say(QStringLiteral("%1 的加密信息已不是这个卷的,密码没有修改").arg(name));
        return;
    case MountedPasswordChange::NoKey: Say(QStringLiteral("内存不足,无法生成新的密钥,密码没有修改")); return;
    case MountedPasswordChange::NewSlotFailed:
        Say(QStringLiteral("新密码无法写入 %1,旧密码仍然有效").arg(name));
        return;
    // The new password already opens the volume, so this counts as changed and closes with IDOK.
    // The message asks for a second change so that the old slots are cleared too.
    case MountedPasswordChange::OldSlotsLeft:
        changed_ = true;
        Say(QStringLiteral("新密码已能打开 %1,但旧密码没能清除,旧密码也仍能打开它;请再修改一次密码").arg(name));
        EndDialog(IDOK);
        return;
    }
}
