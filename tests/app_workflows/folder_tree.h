// What a folder tree holds, for comparing it before and after a workflow: every entry
// by its path below the folder, with its kind and, for a file, a digest of its bytes.
#pragma once

#include <map>
#include <string>

using FolderTree = std::map<std::string, std::string>;

// "dir", "file <sha-512 hex>", "link <target>" or "special" for every entry below
// folder ("lost+found" left out: mkfs makes it).
FolderTree SnapshotTree(const std::string& folder);

// A file of length bytes whose content is a pattern derived from seed, written and synced.
void WritePatternFile(const std::string& path, size_t length, unsigned seed);

// True when needle occurs in the file (read in large blocks).
bool FileContains(const std::string& path, const std::string& needle);
