// The folders of the installation, which the program never encrypts: "/" itself, and
// /usr, /etc, /boot, /bin, /sbin, /lib*, /opt, /var, /proc, /sys, /dev, /run and the
// namespace root with everything below them. /var/tmp is the exception below /var:
// like /tmp, /home, /srv, /mnt, /media and /root, it holds users' work.
#pragma once

#include <string>
#include <vector>

// The list, namespace root last.
std::vector<std::string> SystemDirectories(const std::string& namespaceRoot);

// The rule on a path that is already absolute and free of symbolic links, "." and "..".
bool IsSystemPath(const std::string& canonicalPath, const std::string& namespaceRoot);

// The rule on any path: symbolic links are resolved first (as far as the path exists),
// so a link to /etc is /etc. A relative path is taken from the working folder.
bool IsInsideSystemDirectory(const std::string& path, const std::string& namespaceRoot);
