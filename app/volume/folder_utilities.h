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
#include <vector>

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
// folder itself, or anything mounted below it, a bind mount of the same device too)
// adds 0, and so do symbolic links.
uint64_t GetFolderSize(const QString& folder);

// Fills the buffer from the system's random source.
void FillRandom(void* buffer, size_t length);

// How many copies, and how many bytes of them, a move makes durable at once.
struct MoveBatchLimits {
    size_t files = 4096;
    uint64_t bytes = 256ull << 20;
};

// Moves everything in source into destination (both existing folders), reporting to
// callback (may be null). Subfolders are created in destination and filled
// recursively; the emptied source subfolders stay. A file is renamed when both lie
// on one file system; otherwise it is copied to a temporary name in destination, and
// a batch of such copies is synced, renamed into place, synced again, and only then
// removed from source, so whatever happens at any point leaves every file whole in
// source or in destination. Owners, modes, times, extended attributes and ACLs go
// with each entry; symbolic links move as links, hard links stay linked, sparse files
// stay sparse; destination ends with the mode and times source had. Nothing is taken
// from a file system mounted below source.
//
// Entries that cannot be moved stay in source: special files (devices, pipes,
// sockets), mounts, files that other programs keep changing, and files that other
// programs hold open for writing (by any path: their next write would go to the
// removed source); heldOpen (may be null) receives the paths in source of the last.
// With keepExisting, a file whose name destination held before the move stays in
// source too (for files that turn up late beside those already moved). Passes over source
// are repeated until nothing more can be moved, so that files that appeared or
// changed during a pass go too. True when source holds nothing but folders in the
// end; false when something stayed, or at the first failure (a full disk, an I/O
// error), which stops the move.
bool MoveFolderContents(const QString& source, const QString& destination, ICopyCallBack* callback,
                        MoveBatchLimits limits = {}, std::vector<QString>* heldOpen = nullptr,
                        bool keepExisting = false);

// Gives the destination folder the source folder's owner, group, mode, times,
// extended attributes and ACLs (what destination's file system can hold).
void KeepFolderAttributes(const QString& source, const QString& destination);

// Removes the folder and every folder below it that is empty, innermost first; files,
// links and other file systems mounted below are never touched. True when the folder
// itself is gone.
bool RemoveEmptyFolders(const QString& folder);

// Deletes everything below the folder, best effort; the folder itself stays. Does
// not descend into another mounted file system (a bind mount of the same device
// included). False only when the folder cannot
// be listed.
bool DeleteFolderTree(const QString& folder);
