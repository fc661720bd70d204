#include "platform/system/shell_links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

bool CreateShortcut(const std::string& shortcutFile, const std::string& target) {
    if (shortcutFile.empty() || target.empty()) {
        return false;
    }
    struct stat info {};
    if (lstat(shortcutFile.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode) || unlink(shortcutFile.c_str()) != 0) {
            return false;
        }
    }
    return symlink(target.c_str(), shortcutFile.c_str()) == 0;
}

bool ResolveShortcut(const std::string& shortcutFile, std::string* target) {
    std::error_code failure;
    std::string text = std::filesystem::read_symlink(shortcutFile, failure).string();
    if (failure || text.empty()) {
        return false;
    }
    if (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    *target = text;
    return true;
}

bool HasDesktopSession() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

bool OpenPathInShell(const std::string& path) {
    // An absolute path cannot be taken for an option of xdg-open.
    if (!HasDesktopSession() || path.empty() || path[0] != '/') {
        return false;
    }
    return QProcess::startDetached("xdg-open", {QString::fromStdString(path)});
}

int CloseFileManagerWindows(const std::string& /*folder*/) { return 0; }
