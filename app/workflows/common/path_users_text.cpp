#include "app/workflows/common/path_users_text.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "platform/posix/mount_table.h"
#include "res/string_table.h"

namespace {

// After a process whose own mount namespace keeps the file system mounted.
const char16_t kOtherNamespaceText[] = u"(在另一个挂载命名空间中仍然挂载)";

}  // namespace

QString PathUsersText(const std::vector<PathUser>& users) {
    QStringList lines;
    for (const PathUser& user : users) {
        QString line = QStringLiteral("  %1 (%2)  %3")
                           .arg(QString::fromLocal8Bit(user.command.c_str()))
                           .arg(user.pid)
                           .arg(QFile::decodeName(user.path.c_str()));
        if (user.otherNamespace) {
            line += QString::fromUtf16(kOtherNamespaceText);
        }
        lines << line;
    }
    return lines.join(u'\n');
}

QString PathUsersText(const QString& place) {
    if (place.isEmpty()) {
        return {};
    }
    // /proc names files by their real paths.
    const QString real = QFileInfo(place).canonicalFilePath();
    const std::string local = QFile::encodeName(real.isEmpty() ? place : real).toStdString();
    std::vector<PathUser> users = ProcessesUsingPath(local);
    // A file system mounted on place may also be kept by a mount in another namespace.
    MountEntry mount;
    if (MountAtPath(local, &mount)) {
        for (PathUser& holder : ProcessesHoldingMountsOf(MountBlockDevice(mount))) {
            const bool listed = std::any_of(users.begin(), users.end(),
                                            [&](const PathUser& user) { return user.pid == holder.pid; });
            if (!listed) {
                users.push_back(std::move(holder));
            }
        }
    }
    return PathUsersText(users);
}

QString MessageWithDetails(int stringId, const QString& details) {
    const QString message = LoadResString(stringId);
    return details.isEmpty() ? message : message + u'\n' + details;
}
