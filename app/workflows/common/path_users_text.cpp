#include "app/workflows/common/path_users_text.h"

#include <QFile>
#include <QFileInfo>

#include "res/string_table.h"

QString PathUsersText(const std::vector<PathUser>& users) {
    QStringList lines;
    for (const PathUser& user : users) {
        lines << QStringLiteral("  %1 (%2)  %3")
                     .arg(QString::fromLocal8Bit(user.command.c_str()))
                     .arg(user.pid)
                     .arg(QFile::decodeName(user.path.c_str()));
    }
    return lines.join(u'\n');
}

QString PathUsersText(const QString& place) {
    if (place.isEmpty()) {
        return {};
    }
    // /proc names files by their real paths.
    const QString real = QFileInfo(place).canonicalFilePath();
    return PathUsersText(ProcessesUsingPath(QFile::encodeName(real.isEmpty() ? place : real).toStdString()));
}

QString MessageWithDetails(int stringId, const QString& details) {
    const QString message = LoadResString(stringId);
    return details.isEmpty() ? message : message + u'\n' + details;
}
