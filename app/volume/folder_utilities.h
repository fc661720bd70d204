// Plain file-system operations of the folder workflows: temporary names, folder
// checks, sizes, moving a folder's contents onto a new volume with progress, and
// deleting what is left. Each reports by its result and shows nothing.
//
// The recursive walks never follow a symbolic link: a link is counted, moved or
// deleted as a link. They never enter a folder they are already inside, so a tree
// that contains itself through a bind mount cannot make them loop.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

#include "app/volume/progress_callbacks.h"

// path + "_tmp", then one more '_' for as long as an entry of that name exists
// (a dangling symbolic link counts as existing).
QString MakeTempFolderName(const QString& path);

// True when the folder holds no entry at all; a folder that cannot be listed is not
// empty.
bool IsEmptyFolder(const QString& folder);

// True when path lies outside base. Paths are compared exactly (Linux names are
// case-sensitive), component-wise: "/d/Docs2" lies outside "/d/Docs". With bothWays
// the result is also false when base lies below path.
bool IsPathOutside(const QString& path, const QString& base, bool bothWays);

// bytes as a number with 2 decimals right-aligned in 10 characters and "MB", or
// "GB" above 1024 MB (1024 MB itself stays "   1024.00MB").
QString FormatSizeText(int64_t bytes);

// True when the folder could be renamed to MakeTempFolderName(folder); it is renamed
// back at once.
bool CanRenameFolder(const QString& folder);

// Total bytes of the regular files below the folder. A mounted file system (the
// folder itself, or a folder below it) adds 0, and so do symbolic links.
uint64_t GetFolderSize(const QString& folder);

// Fills the buffer from the system's random source.
void FillRandom(void* buffer, size_t length);

// Moves everything in source into destination (both existing folders), reporting to
// callback (may be null). Subfolders are created in destination and filled
// recursively; the emptied source subfolders stay. A file is renamed when both lie
// on one file system; otherwise it is copied to a temporary name in destination,
// synced, renamed into place, and only then removed from source, so a failure at any
// point leaves every file whole in source or in destination. Symbolic links move as
// links. Other special files (devices, pipes, sockets) stop the move. Stops with
// false at the first failure.
bool MoveFolderContents(const QString& source, const QString& destination, ICopyCallBack* callback);

// Deletes everything below the folder, best effort; the folder itself stays. Does
// not descend into another mounted file system. False only when the folder cannot
// be listed.
bool DeleteFolderTree(const QString& folder);
