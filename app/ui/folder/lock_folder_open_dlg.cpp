/*
 * Drives CLockFolderOpen from dialog 148 and also acts as its user. The procedure's messages go
 * through a CWindowUser owned here, its progress only pumps messages, and its waits run a local
 * event loop. OnInitDialog picks and reads the container before the window is shown, so a failure
 * there ends through PostCancel. OK runs Accept under RunProcedure and ends the dialog only when
 * the mount succeeds.
 */
#include "app/ui/folder/lock_folder_open_dlg.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "app/ui/folder/lock_folder_set_file_dlg.h"
#include "app/volume/folder_utilities.h"
#include "platform/ui/folder_picker.h"
#include "res/control_ids.h"
#include "res/dialog_templates.h"

namespace {

using control_ids::kAccessPathEdit;
using control_ids::kChooseButton;
using control_ids::kPasswordEdit;
using control_ids::kHintLabel;
using control_ids::kHintEdit;

}  // namespace

CLockFolderOpenDlg::CLockFolderOpenDlg(CDriverControl& driver, const MountedVolumeList& mountedVolumes,
                                       bool openPath, const QString& iconSource, const HeaderKey& headerKey,
                                       const PasswordCodePage& codePage, QWidget* parent)
    : KitDialog(DialogTemplateOf(kDialogFolderMount), parent),
      procedure_(driver, *this, mountedVolumes, openPath, iconSource, headerKey, codePage) {
    OnCommand(kChooseButton, [this] { OnChooseAccessPath(); });
    OnCommand(IDOK, [this] { OnOK(); });
}

void CLockFolderOpenDlg::OnInitDialog() {
    // A cancelled picker returns an empty text, and a path that no longer exists is handled the
    // same way.
    const QString chosen = ui::PickFile(this, ui::FileChoice::Open, QString::fromUtf16(kContainerFileFilter));
    if (chosen.isEmpty() || !QFileInfo::exists(chosen)) {
        PostCancel();
        return;
    }
    setWindowTitle(QStringLiteral("加载已加密文件夹 - %1").arg(QDir::toNativeSeparators(chosen)));
    if (procedure_.ReadContainer(chosen) != 0) {  // its message is shown
        PostCancel();
        return;
    }
    const QString hint = procedure_.Hint();
    if (!hint.isEmpty()) {
        Control<QLineEdit>(kHintEdit)->setText(hint);
    } else {
        Control(kHintEdit)->hide();
        Control(kHintLabel)->hide();
    }
    Control<QLineEdit>(kAccessPathEdit)->setText(QDir::toNativeSeparators(procedure_.ProposeAccessPath()));
    Control(kPasswordEdit)->setFocus();
}

void CLockFolderOpenDlg::PostCancel() {
    QTimer::singleShot(0, this, [this] { EndDialog(IDCANCEL); });
}

void CLockFolderOpenDlg::OnChooseAccessPath() {
    const QString folder = ui::PickFolder(this);
    if (folder.isEmpty()) {
        return;
    }
    // A path of fewer than three characters is refused, as a drive root would be.
    if (folder.size() < 3) {
        ShowMessage(kStringChooseFolder);
        return;
    }
    // A path that doesn't exist yet is accepted; only an existing folder that has contents is
    // refused.
    if (QFileInfo(folder).isDir() && !IsEmptyFolder(folder)) {
        ShowMessage(kStringChooseEmptyFolder);
        return;
    }
    Control<QLineEdit>(kAccessPathEdit)->setText(folder);
}

void CLockFolderOpenDlg::OnOK() {
    const QString accessPath = Control<QLineEdit>(kAccessPathEdit)->text();
    const QString password = Control<QLineEdit>(kPasswordEdit)->text();
    bool mounted = false;
    // Mounting waits on the driver and the file system; a second OK meanwhile is dropped.
    RunProcedure([&] { mounted = procedure_.Accept(accessPath, password); });
    if (mounted) {
        EndDialog(IDOK);
    }
}

// No progress is shown, but pumping keeps the window painted through long steps.
void CLockFolderOpenDlg::ShowProgress(const QString& /*status*/, int /*percent*/) { PumpMessages(); }

void CLockFolderOpenDlg::Wait(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    // User input is held back during the wait, so no button can start a second action, while
    // timers and painting still run.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}
