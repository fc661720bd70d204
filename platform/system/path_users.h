// Which processes use a place in the file tree: a file open there, their working folder
// or root folder there, or a file of it mapped into their memory. A folder that such a
// process uses cannot be taken away from under it without losing what it writes next.
//
// Read from /proc. The place is the path itself and everything below it, by whole
// components: "/home/a/Docs" holds "/home/a/Docs/x" but not "/home/a/Docs2".
#pragma once

#include <sys/types.h>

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

// The processes whose mount namespace is not ours and still has the file system of
// `device` (a block device number, or a file system's own number) mounted: such a mount
// keeps the device busy after every mount of ours is gone, until the service or
// container that holds the namespace ends. One row for each namespace, its process of
// lowest pid, with the mount point as that namespace names it and otherNamespace set.
std::vector<PathUser> ProcessesHoldingMountsOf(dev_t device);
