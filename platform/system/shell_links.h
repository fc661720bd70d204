// Shortcuts ("%s.lnk": a symbolic link of that name to a drive root) and the desktop
// shell: opening a folder for the user, closing file-manager windows.
#pragma once

#include <string>
#include <vector>

// Makes shortcutFile a symbolic link to target, replacing an old shortcut (a link or a
// file) of that name; never replaces a folder.
bool CreateShortcut(const std::string& shortcutFile, const std::string& target);

// The target of a shortcut, one trailing slash removed; false when it is not a link.
bool ResolveShortcut(const std::string& shortcutFile, std::string* target);

// Whether a desktop session is there to show windows ($DISPLAY or $WAYLAND_DISPLAY).
bool HasDesktopSession();

// Opens an absolute path with xdg-open, detached from this process and as the desktop
// user who started the program (desktop_user.h), never as root for someone else. False
// without a desktop session, for a relative path, when xdg-open cannot be started, or
// when it fails at once (nothing on the desktop opens folders).
bool OpenPathInShell(const std::string& path);

// Opens an http or https address in the desktop user's browser, the same way. False for
// any other text.
bool OpenWebAddress(const std::string& address);

// Asks every file-manager window of the X11 desktop whose title shows folder, or a
// path below it, to close (politely: the window may still ask its user). Nothing
// waits for the windows to go. Needs $DISPLAY and the wmctrl tool; without either,
// or for an empty folder, nothing happens. Returns the number of windows asked.
int CloseFileManagerWindows(const std::string& folder);

// The parts of CloseFileManagerWindows that decide, on their own for testing.
// Whether a window title names folder or a path below it: both are compared exactly,
// each with one trailing '/', so "/d/Docs2" does not lie within "/d/Docs".
bool TitleLiesWithin(const std::string& title, const std::string& folder);
// Whether a WM_CLASS as wmctrl prints it ("instance.Class") is a known file manager's.
bool IsFileManagerClass(const std::string& windowClass);
// The ids ("0x03a00003") of the file-manager windows in the output of `wmctrl -l -x`
// whose titles lie within folder.
std::vector<std::string> FileManagerWindowsShowing(const std::string& windowList, const std::string& folder);
