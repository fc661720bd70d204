// The person at the desktop who started the program. The program runs as root (through
// pkexec or sudo), but what it opens for that person (a file manager on a folder, a web
// page) runs as them, in their session, never as root.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct DesktopUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
};

// Who started the program: the user behind pkexec ($PKEXEC_UID), else behind sudo
// ($SUDO_UID), else the user who logged in to this session (/proc/self/loginuid). A
// process that is not root can only act as itself, so that is its answer. False when no
// such user is known (root started by a service) or has no account.
bool FindDesktopUser(DesktopUser* user);

// The environment a program started for that user gets: their HOME, USER, LOGNAME and a
// plain PATH; their session's runtime folder and bus when those exist; and from this
// process only what names the display and the language (DISPLAY, XAUTHORITY,
// WAYLAND_DISPLAY, XDG_CURRENT_DESKTOP, XDG_SESSION_TYPE, LANG, LANGUAGE, LC_*).
std::vector<std::string> DesktopUserEnvironment(const DesktopUser& user, const std::vector<std::string>& ownEnvironment);

// Starts program (found in the plain PATH unless absolute) with arguments as the desktop
// user, in a session of its own, detached: nothing waits for it and no zombie is left.
// False when there is no desktop user, the program is not found, or it cannot be
// started as that user (it is then never started as root instead). With settleMs, the
// call waits up to that long for the program to end, and is also false when it ends
// within that time with a failure (a status other than 0, or a signal): a program that
// runs on, or ends well, has started. For an opener that fails at once when nothing on
// the desktop can open what it is given.
bool StartDetachedAsDesktopUser(const std::string& program, const std::vector<std::string>& arguments,
                                int settleMs = 0);
