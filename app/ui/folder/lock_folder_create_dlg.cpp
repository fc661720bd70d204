#include "app/ui/folder/lock_folder_create_dlg.h"

#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include "res/control_ids.h"
#include "res/dialog_templates.h"

namespace {

using control_ids::kFolderEdit;
using control_ids::kContainerEdit;
using control_ids::kHintEdit;
using control_ids::kStatusText;
using control_ids::kProgressBar;
using control_ids::kPercentText;

constexpr int kStartTimer = 1;
constexpr int kStartDelayMs = 200;

}  // namespace

CLockFolderCreateDlg::CLockFolderCreateDlg(CDriverControl& driver, bool openPath, const QString& iconSource,
                                           const HeaderKey& headerKey, QWidget* parent)
    : KitDialog(DialogTemplateOf(kDialogFolderProgress), parent),
      procedure_(driver, *this, openPath, iconSource, headerKey) {
    IgnoreEscapeAndEnter();
    // Only the procedure's end closes the dialog: a close request (there is no close box,
    // but a window manager may still ask) is dropped, also before the procedure starts.
    OnCommand(IDCANCEL, [] {});
}

void CLockFolderCreateDlg::SetParameters(const QString& folderPath, const QString& containerPath,
                                         const PASSWORD_KEY& key, int32_t hintFlag, const QString& hint) {
    procedure_.SetParameters(folderPath, containerPath, key, hintFlag, hint);
    folderPath_ = folderPath;
    containerPath_ = containerPath;
    hint_ = hintFlag != 0 ? hint : QString();
}

void CLockFolderCreateDlg::OnInitDialog() {
    Control<QLineEdit>(kFolderEdit)->setText(QDir::toNativeSeparators(folderPath_));
    Control<QLineEdit>(kContainerEdit)->setText(QDir::toNativeSeparators(containerPath_));
    Control<QLineEdit>(kHintEdit)->setText(hint_);
    // One line: a long file name is cut at the edge rather than pushed out of sight.
    Control<QLabel>(kStatusText)->setWordWrap(false);
    Control<QLabel>(kStatusText)->clear();
    auto* bar = Control<QProgressBar>(kProgressBar);
    bar->setRange(0, 100);
    bar->setValue(0);
    Control<QLabel>(kPercentText)->setText(QStringLiteral("0%"));
    SetTimer(kStartTimer, kStartDelayMs);
}

void CLockFolderCreateDlg::OnTimer(int timerId) {
    if (timerId != kStartTimer) {
        return;
    }
    // Killed first, so that a tick pumped inside the procedure cannot start it again.
    KillTimer(kStartTimer);
    int result = IDCANCEL;
    const QPointer<CLockFolderCreateDlg> alive(this);
    RunProcedure([&] { result = procedure_.EncryptFolder(); });
    if (alive != nullptr) {
        EndDialog(result);
    }
}

void CLockFolderCreateDlg::ShowProgress(const QString& status, int percent) {
    Control<QLabel>(kPercentText)->setText(QStringLiteral("%1%").arg(percent));
    Control<QLabel>(kStatusText)->setText(status);
    Control<QProgressBar>(kProgressBar)->setValue(percent);
    repaint();
    PumpMessages();
}

void CLockFolderCreateDlg::Wait(int milliseconds) {
    // The window keeps painting while the procedure waits; its commands are dropped anyway.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}
