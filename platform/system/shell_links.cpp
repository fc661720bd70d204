#include "platform/system/shell_links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/system/desktop_user.h"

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

namespace {

// xdg-open ends at once with a failure when nothing on the desktop can open what it is
// given; once it has handed over, it ends well or runs on with what it started.
constexpr int kOpenerSettleMs = 1000;

}  // namespace

bool OpenPathInShell(const std::string& path) {
    // An absolute path cannot be taken for an option of xdg-open.
    if (!HasDesktopSession() || path.empty() || path[0] != '/') {
        return false;
    }
    return StartDetachedAsDesktopUser("xdg-open", {path}, kOpenerSettleMs);
}

bool OpenWebAddress(const std::string& address) {
    const bool web = address.starts_with("https://") || address.starts_with("http://");
    if (!HasDesktopSession() || !web) {
        return false;
    }
    return StartDetachedAsDesktopUser("xdg-open", {address}, kOpenerSettleMs);
}

namespace {

// The window classes of the usual file managers, in lower case. wmctrl prints a class
// as "instance.Class", and an instance may itself hold dots
// ("org.gnome.Nautilus.Org.gnome.Nautilus"), so a name matches the whole text or its
// end after a dot.
constexpr const char* kFileManagerClasses[] = {
    "nautilus", "org.gnome.nautilus", "nemo", "caja", "thunar", "dolphin", "pcmanfm", "pcmanfm-qt",
    "spacefm", "konqueror", "peony", "io.elementary.files", "dde-file-manager", "krusader",
};

constexpr int kToolTimeoutMs = 3000;

std::string WithOneTrailingSlash(std::string path) {
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return path + '/';
}

bool IsWindowId(const std::string& text) {
    if (text.size() < 3 || text.compare(0, 2, "0x") != 0) {
        return false;
    }
    return std::all_of(text.begin() + 2, text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Runs wmctrl with arguments; false when it cannot be started, hangs or fails.
bool RunWindowTool(const QString& tool, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(tool, arguments);
    if (!process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished(kToolTimeoutMs);
        return false;
    }
    if (output != nullptr) {
        *output = process.readAllStandardOutput();
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

bool TitleLiesWithin(const std::string& title, const std::string& folder) {
    const std::string base = WithOneTrailingSlash(folder);
    const std::string text = WithOneTrailingSlash(title);
    return text.compare(0, base.size(), base) == 0;
}

bool IsFileManagerClass(const std::string& windowClass) {
    std::string lower = windowClass;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* known : kFileManagerClasses) {
        const std::string name = known;
        if (lower == name) {
            return true;
        }
        const std::string suffix = "." + name;
        if (lower.size() > suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return true;
        }
    }
    return false;
}

// A line of `wmctrl -l -x`: the id, the desktop, the class, the client machine (right
// aligned), one space, and the title, which may hold spaces of its own.
std::vector<std::string> FileManagerWindowsShowing(const std::string& windowList, const std::string& folder) {
    std::vector<std::string> ids;
    if (folder.empty()) {
        return ids;  // an empty folder would read as "/" and take in every path
    }
    std::istringstream lines(windowList);
    std::string line;
    while (std::getline(lines, line)) {
        std::string fields[4];
        size_t at = 0;
        bool complete = true;
        for (std::string& field : fields) {
            at = line.find_first_not_of(' ', at);
            if (at == std::string::npos) {
                complete = false;
                break;
            }
            const size_t end = std::min(line.find(' ', at), line.size());
            field = line.substr(at, end - at);
            at = end;
        }
        if (!complete || at >= line.size()) {
            continue;  // no title: nothing to compare
        }
        const std::string title = line.substr(at + 1);
        if (IsWindowId(fields[0]) && IsFileManagerClass(fields[2]) && TitleLiesWithin(title, folder)) {
            ids.push_back(fields[0]);
        }
    }
    return ids;
}

int CloseFileManagerWindows(const std::string& folder) {
    // wmctrl speaks to an X server; a Wayland-only session has no windows it can see.
    const char* display = std::getenv("DISPLAY");
    if (folder.empty() || display == nullptr || *display == '\0') {
        return 0;
    }
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("wmctrl"));
    QByteArray windowList;
    if (tool.isEmpty() || !RunWindowTool(tool, {QStringLiteral("-l"), QStringLiteral("-x")}, &windowList)) {
        return 0;
    }
    int asked = 0;
    for (const std::string& id : FileManagerWindowsShowing(windowList.toStdString(), folder)) {
        if (RunWindowTool(tool, {QStringLiteral("-i"), QStringLiteral("-c"), QString::fromStdString(id)})) {
            ++asked;
        }
    }
    return asked;
}
