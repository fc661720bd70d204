// Share access among our own opens, kept with open-file-description locks on bytes far
// beyond any data, so that they go away with the descriptor (also when the process dies).
//
// Each open that reads, writes or deletes takes, shared, one lock byte per right it holds
// ("access lanes") and one per right it does not share ("deny lanes"). It conflicts with
// the opens on the other side of the same right: a reader with someone who denies
// reading, and so on. An open first takes its own lanes and then looks for the other
// side, so of two racing conflicting opens at least one sees the other (both may fail).
//
// Only opens that take these locks see each other: the opens of other programs, which do
// not, are neither refused nor counted. The locks are read locks, so they need a readable
// descriptor; ZwCreateFile opens every file that is written for reading too.
#pragma once

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

inline constexpr ULONG FILE_SHARE_READ = 0x00000001;
inline constexpr ULONG FILE_SHARE_WRITE = 0x00000002;
inline constexpr ULONG FILE_SHARE_DELETE = 0x00000004;

namespace kernel {

// Whether an open with this (generic-mapped) access takes part in share checking.
bool TakesPartInSharing(ACCESS_MASK access);

// Takes this open's lanes on fd; STATUS_SHARING_VIOLATION (and nothing held) when another
// open conflicts. A file system without lock support is not checked.
NTSTATUS ClaimShareAccess(int fd, ACCESS_MASK access, ULONG shareAccess);

}  // namespace kernel
