// The processes that use a place, named for the user who is asked to quit them: under
// the refusal of a folder in use (110) and the question about a busy volume (128).
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "platform/system/path_users.h"

// One line for each process: "  name (pid)  path", the path being the first use found
// (for a mount kept in another namespace, its mount point there and a note saying so).
QString PathUsersText(const std::vector<PathUser>& users);

// The same for the processes that use place (absolute) or something below it, and,
// when a file system is mounted on place, for the processes whose own mount namespace
// keeps it mounted (marked as such); empty when there is none. Symbolic links in place
// are resolved first, as /proc writes paths.
QString PathUsersText(const QString& place);

// The message of stringId with details on the lines below it (none when empty).
QString MessageWithDetails(int stringId, const QString& details);
