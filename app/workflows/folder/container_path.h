// Where the container file of a folder being encrypted goes: the name proposed for it
// and the checks of the path the user settles on. Nothing on disk is changed here.
#pragma once

#include <QString>

#include "res/string_table.h"

// The path buffer a typed container path is held in, in UTF-16 code units with its
// terminator: a path of this many units or more is refused. The path the driver gets
// is bounded more tightly (kMountedContainerPathLimit, folder_refusals.h).
inline constexpr int kTypedContainerPathBuffer = 260;

// The container proposed for folder: "<folder>.kvx" beside it, or "<folder>1.kvx",
// "<folder>2.kvx", ... while that name is taken (a dangling symbolic link takes a
// name too). Separators at the end of folder are ignored, so the container never
// lands inside the folder. A folder given by a symbolic link is the folder it leads to.
QString DefaultContainerPath(const QString& folder);

// The checks of a typed container path, in this order: 113 for 3 characters or less,
// 111 when something of that name exists (a file, a folder, a dangling link), 112 for
// 260 characters or more, 118 when the text before the last '/' is not an existing
// path (a text without '/' has no folder; "/name" lies in "/"). On success returns 0
// and sets containerPath to the path made absolute (taken from the working folder
// when relative); an absolute form of 260 characters or more is refused with 112.
int ValidateContainerPath(const QString& text, QString* containerPath);
