/*
 * Each opener tries the desktop's handler first; if that fails, it shows the person a message
 * through ShowText and returns false.
 */
#include "app/workflows/common/open_for_user.h"

#include <QFile>

#include "platform/system/shell_links.h"

QString FolderNotOpenedText(const QString& what, const QString& place) {
    return QStringLiteral("无法在文件管理器中打开 %1:没有桌面会话,或者没有可以打开文件夹的程序。\n文件位于: %2")
        .arg(what, place);
}

QString WebPageNotOpenedText(const QString& address) {
    return QStringLiteral("无法打开在线帮助:没有桌面会话,或者没有网页浏览器。\n请在浏览器中访问: %1").arg(address);
}

bool OpenFolderForUser(const QString& folder, IWorkflowUser& user) {
    // QFile::encodeName gives the folder in the local 8-bit file-name encoding the shell expects.
    if (OpenPathInShell(QFile::encodeName(folder).toStdString())) {
        return true;
    }
    user.ShowText(FolderNotOpenedText(folder, folder));
    return false;
}

bool OpenDriveForUser(CDriverControl& driver, uint8_t letter, IWorkflowUser& user) {
    QString place;
    if (driver.OpenDriveInExplorer(letter, &place)) {
        return true;
    }
    // For example, letter 'T' gives "T:".
    const QString what = QString(QChar(letter)) + QLatin1Char(':');
    // A letter whose drive root cannot be reached has no place to name but itself.
    user.ShowText(FolderNotOpenedText(what, place.isEmpty() ? what : place));
    return false;
}

bool OpenWebPageForUser(const QString& address, IWorkflowUser& user) {
    // toStdString gives the address as UTF-8.
    if (OpenWebAddress(address.toStdString())) {
        return true;
    }
    user.ShowText(WebPageNotOpenedText(address));
    return false;
}
