#include "platform/ui/folder_picker.h"

#include <QDir>
#include <QFileDialog>

namespace ui {

namespace {

QString& StartFolder() {
    static QString folder;
    return folder;
}

}  // namespace

void SetChooserStartFolder(const QString& folder) { StartFolder() = folder; }

QString ChooserStartFolder() { return StartFolder().isEmpty() ? QDir::homePath() : StartFolder(); }

QString PickFolder(QWidget* owner) {
    QString folder = QFileDialog::getExistingDirectory(owner, QString(), ChooserStartFolder());
    if (folder.isEmpty()) {
        return {};
    }
    folder = QDir::cleanPath(folder);
    return folder;
}

}  // namespace ui
