// What a folder tree holds, for comparing it before and after a workflow: every entry
// by its path below the folder, with its kind and, for a file, a digest of its bytes.
#pragma once

#include <map>
#include <string>

using FolderTree = std::map<std::string, std::string>;

// "dir", "file <sha-512 hex>", "link <target>" or "special" for every entry below
// folder ("lost+found" left out: mkfs makes it).
FolderTree SnapshotTree(const std::string& folder);

// What the folder and every entry below it keep besides their bytes, by path ("." for
// the folder itself, nothing left out): "uid:gid mode mtime attributes", where mode is
// octal ("-" for a symbolic link), mtime is seconds.nanoseconds and attributes are
// "name=hex;" for each extended attribute (ACLs among them); then " names=a|b" for a
// file with several names in the folder, and " sparse" for a file with holes.
FolderTree SnapshotOwnership(const std::string& folder);

// A file of length bytes whose content is a pattern derived from seed, written and synced.
void WritePatternFile(const std::string& path, size_t length, unsigned seed);

// True when needle occurs in the file (read in large blocks).
bool FileContains(const std::string& path, const std::string& needle);
