// Which processes use a place in the file tree: a file open there, their working folder
// or root folder there, or a file of it mapped into their memory. A folder that such a
// process uses cannot be taken away from under it without losing what it writes next.
//
// Read from /proc. The place is the path itself and everything below it, by whole
// components: "/home/a/Docs" holds "/home/a/Docs/x" but not "/home/a/Docs2".
#pragma once

#include <sys/types.h>

#include <compare>
#include <set>
#include <string>
#include <vector>

struct PathUser {
    pid_t pid = 0;
    std::string command;  // the process's name (/proc/PID/comm)
    std::string path;     // the first use found: the folder or file it uses there
    bool otherNamespace = false;  // a mount kept in the process's own mount namespace
};

// Every process but this one that uses path, which is absolute and free of symbolic
// links (the form /proc writes its paths in); one row each, in order of pid. A row
// names the first use found, looking at the working folder, the root folder, the open
// files and the mappings in that order. Processes whose entries cannot be read
// (another user's without root, or one that ended meanwhile) are passed over.
//
// This process is left out: what it holds is the caller's own business, and listing
// /proc opens descriptors of its own.
std::vector<PathUser> ProcessesUsingPath(const std::string& path);

// A file or folder by what it is, whatever path leads to it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// Every process but this one that uses the folder at path (absolute, free of symbolic
// links) or anything in it, found by what it holds rather than by the path it used: the
// folder's files and folders are listed by device and inode (without leaving its file
// system), and a process's working folder, root folder, open files and mappings are
// matched against them. So a file opened through a bind mount of the folder, another
// link to it or from another mount namespace is found too. A use whose path lies in the
// folder (a file deleted there, still open) counts as well. The row's path is the path
// the process itself names.
std::vector<PathUser> ProcessesUsingTree(const std::string& path);

// The files on `device` that a process other than this one holds open for writing, or
// has mapped shared and writable: what they write next lands in that very file, so a
// copy of it taken now would miss it.
std::set<FileIdentity> FilesOpenForWriting(dev_t device);

// The processes whose mount namespace is not ours and still has the file system of
// `device` (a block device number, or a file system's own number) mounted: such a mount
// keeps the device busy after every mount of ours is gone, until the service or
// container that holds the namespace ends. One row for each namespace, its process of
// lowest pid, with the mount point as that namespace names it and otherNamespace set.
std::vector<PathUser> ProcessesHoldingMountsOf(dev_t device);
