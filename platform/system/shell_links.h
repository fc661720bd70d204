// Shortcuts ("%s.lnk": a symbolic link of that name to a drive root) and the desktop
// shell: opening a folder for the user, closing file-manager windows.
#pragma once

#include <string>

// Makes shortcutFile a symbolic link to target, replacing an old shortcut (a link or a
// file) of that name; never replaces a folder.
bool CreateShortcut(const std::string& shortcutFile, const std::string& target);

// The target of a shortcut, one trailing slash removed; false when it is not a link.
bool ResolveShortcut(const std::string& shortcutFile, std::string* target);

// Whether a desktop session is there to show windows ($DISPLAY or $WAYLAND_DISPLAY).
bool HasDesktopSession();

// Opens an absolute path with xdg-open, detached from this process. False without a
// desktop session, for a relative path, or when xdg-open cannot be started.
bool OpenPathInShell(const std::string& path);

// Closing the file-manager windows that show a folder comes with the desktop work;
// until then there is never anything to close. Returns the number of windows closed.
int CloseFileManagerWindows(const std::string& folder);
