#include "app/ui/encryption_progress_dlg.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>

#include "res/control_ids.h"
#include "res/dialog_templates.h"

namespace {

using control_ids::kPercentText;
using control_ids::kProgressBar;
using control_ids::kStatusText;

constexpr int kStartTimer = 1;
constexpr int kStartDelayMs = 200;

}  // namespace

CEncryptionProgressDlg::CEncryptionProgressDlg(int templateId, QWidget* parent)
    : KitDialog(DialogTemplateOf(templateId), parent), CWindowUser(this) {
    IgnoreEscapeAndEnter();
    // Only the procedure's end closes the dialog: a close request (there is no close box,
    // but a window manager may still ask) is dropped.
    OnCommands({IDOK, IDCANCEL}, [] {});
}

void CEncryptionProgressDlg::StartEncryption() {
    // One line: a long file name is cut at the edge rather than pushed out of sight.
    Control<QLabel>(kStatusText)->setWordWrap(false);
    Control<QLabel>(kStatusText)->clear();
    auto* bar = Control<QProgressBar>(kProgressBar);
    bar->setRange(0, 100);
    bar->setValue(0);
    Control<QLabel>(kPercentText)->setText(QStringLiteral("0%"));
    SetTimer(kStartTimer, kStartDelayMs);
}

void CEncryptionProgressDlg::OnTimer(int timerId) {
    if (timerId != kStartTimer) {
        return;
    }
    // Killed first, so that a tick pumped inside the procedure cannot start it again.
    KillTimer(kStartTimer);
    int result = IDCANCEL;
    const QPointer<CEncryptionProgressDlg> alive(this);
    RunProcedure([&] { result = RunEncryption(); });
    if (alive != nullptr) {
        EndDialog(result);
    }
}

void CEncryptionProgressDlg::ShowProgress(const QString& status, int percent) {
    Control<QLabel>(kPercentText)->setText(QStringLiteral("%1%").arg(percent));
    Control<QLabel>(kStatusText)->setText(status);
    Control<QProgressBar>(kProgressBar)->setValue(percent);
    repaint();
    PumpMessages();
}
