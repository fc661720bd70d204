#include "app/volume/folder_walk.h"

#include <dirent.h>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <memory>

namespace folder_walk {

std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString DisplayPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

bool ListFolder(const std::string& folder, std::vector<std::string>* names) {
    names->clear();
    struct CloseDir {
        void operator()(DIR* dir) const { closedir(dir); }
    };
    std::unique_ptr<DIR, CloseDir> dir(opendir(folder.c_str()));
    if (!dir) {
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            return errno == 0;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        names->emplace_back(entry->d_name);
    }
}

bool AncestorFolders::Enter(const struct stat& folder) {
    for (const FileId& id : folders_) {
        if (id.device == folder.st_dev && id.inode == folder.st_ino) {
            return false;
        }
    }
    folders_.push_back({folder.st_dev, folder.st_ino});
    return true;
}

bool IsMountRoot(const std::string& folder) {
    struct stat self{};
    struct stat parent{};
    if (stat(folder.c_str(), &self) != 0 || stat((folder + "/..").c_str(), &parent) != 0) {
        return false;
    }
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

}  // namespace folder_walk
