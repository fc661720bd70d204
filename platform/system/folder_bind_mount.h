// Bind mounts onto folders that an ordinary user can change while the program, as root,
// mounts there. A check of a folder's path followed by mount(2) on the same path resolves
// the path twice: in between, the folder's owner can swap it (or a folder above it) for a
// symbolic link, and the mount lands wherever the link leads. So the folder is opened once,
// without following links, checked through that descriptor, mounted onto that very
// descriptor, and the mount is checked afterwards to sit at the path meant; otherwise it is
// taken off again. Once mounted, the folder cannot be renamed away (the kernel refuses to
// rename a mount point).
#pragma once

#include <string>

struct FolderMountRules {
    bool mustBeEmpty = true;  // refuse a folder holding anything
    bool readOnly = false;    // the new mount is read-only
    bool mayBeMountPoint = false;  // stack on a folder that is a mount point already
};

// Binds the tree at source (a path only root can change: a drive root) onto folder, which
// must be an absolute path free of symbolic links and must still be that folder when it
// is opened, and must satisfy rules (by default: empty and no mount point yet). True when the mount
// sits on folder; false, with nothing mounted, otherwise.
bool BindMountOntoFolder(const std::string& source, const std::string& folder, FolderMountRules rules = {});
