#include "app/workflows/folder/container_path.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr int kShortPathLimit = 3;

// An entry of that name, whatever it is; a symbolic link counts as itself.
bool EntryExists(const QString& path) {
    struct stat info{};
    return lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Something the path leads to, following symbolic links.
bool PathExists(const QString& path) {
    struct stat info{};
    if (path.isEmpty()) {
        return false;
    }
    return stat(QFile::encodeName(path).constData(), &info) == 0;
}

QString WithoutTrailingSeparators(const QString& path) {
    QString text = path;
    while (text.size() > 1 && text.endsWith(u'/')) {
        text.chop(1);
    }
    return text;
}

// The text before the last separator: empty without one, "/" for "/name".
QString FolderOf(const QString& path) {
    const qsizetype lastSeparator = path.lastIndexOf(u'/');
    if (lastSeparator < 0) {
        return {};
    }
    return lastSeparator == 0 ? QStringLiteral("/") : path.left(lastSeparator);
}

}  // namespace

QString DefaultContainerPath(const QString& folder) {
    // Beside the folder itself, where the folder's record and a recovery look for it: a
    // folder given by a symbolic link gets its container beside the real folder.
    const QString given = WithoutTrailingSeparators(folder);
    const QString real = QFileInfo(given).canonicalFilePath();
    const QString base = real.isEmpty() ? given : real;
    QString path = base + QStringLiteral(".kvx");
    for (int number = 1; EntryExists(path); ++number) {
        path = base + QString::number(number) + QStringLiteral(".kvx");
    }
    return path;
}

int ValidateContainerPath(const QString& text, QString* containerPath) {
    if (text.size() <= kShortPathLimit) {
        return kStringContainerPathShort;
    }
    if (EntryExists(text)) {
        return kStringContainerExists;
    }
    const QString absolute = QDir::cleanPath(QFileInfo(text).absoluteFilePath());
    if (text.size() >= kTypedContainerPathBuffer || absolute.size() >= kTypedContainerPathBuffer) {
        return kStringContainerPathLong;
    }
    if (!PathExists(FolderOf(text))) {
        return kStringContainerNoParent;
    }
    *containerPath = absolute;
    return 0;
}
