#include "platform/ui/folder_picker.h"

#include <QDir>
#include <QFileDialog>

namespace ui {

QString PickFolder(QWidget* owner) {
    QString folder = QFileDialog::getExistingDirectory(owner, QString(), QDir::homePath());
    if (folder.isEmpty()) {
        return {};
    }
    folder = QDir::cleanPath(folder);
    return folder;
}

}  // namespace ui
