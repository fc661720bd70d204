#include "platform/ui/folder_picker.h"

#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QSize>
#include <QTreeView>

namespace ui {

namespace {

QString& StartFolder() {
    static QString folder;
    return folder;
}

// Wide enough for the size and date columns in Chinese, which Qt's default widths cut
// short ("2026/1… 02:34"). The detail view is found by the name Qt's own dialog gives it;
// without it only the dialog grows.
void MakeRoomForColumns(QFileDialog& chooser) {
    chooser.resize(chooser.sizeHint().expandedTo(QSize(760, 440)));
    auto* details = chooser.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (details == nullptr) return;
    const QFontMetrics metrics = details->fontMetrics();
    constexpr int kPadding = 24;
    details->header()->resizeSection(1, metrics.horizontalAdvance(QStringLiteral("1023.99 MiB")) + kPadding);
    details->header()->resizeSection(3, metrics.horizontalAdvance(QStringLiteral("2026/12/31 23:59")) + kPadding);
}

// The chooser's answer, or an empty text when the user cancelled.
QString Chosen(QFileDialog& chooser) {
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return {};
    }
    return chooser.selectedFiles().constFirst();
}

}  // namespace

void SetChooserStartFolder(const QString& folder) { StartFolder() = folder; }

QString ChooserStartFolder() { return StartFolder().isEmpty() ? QDir::homePath() : StartFolder(); }

QString PickFolder(QWidget* owner) {
    QFileDialog chooser(owner, QString(), ChooserStartFolder());
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly, true);
    MakeRoomForColumns(chooser);
    const QString folder = Chosen(chooser);
    return folder.isEmpty() ? QString() : QDir::cleanPath(folder);
}

QString PickFile(QWidget* owner, FileChoice choice, const QString& filter, const QString& start) {
    QFileDialog chooser(owner, QString(), start.isEmpty() ? ChooserStartFolder() : start, filter);
    const bool saving = choice == FileChoice::Save;
    chooser.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    chooser.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    chooser.setOption(QFileDialog::DontConfirmOverwrite, true);
    MakeRoomForColumns(chooser);
    return Chosen(chooser);
}

}  // namespace ui
