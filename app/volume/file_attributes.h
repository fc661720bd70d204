// What a file carries besides its bytes, given to its copy on another file system:
// owner and group, mode, access and modification times, and extended attributes,
// POSIX ACLs among them (they are the attributes system.posix_acl_access and
// system.posix_acl_default). A symbolic link is never followed: its own owner, times
// and attributes are carried, and it has no mode of its own.
//
// Best effort, as copying them is: what the destination's file system cannot hold
// (an owner on FAT, a user attribute on a link) is left out; the data never depends
// on it. Owners are set only when running as root.
#pragma once

#include <sys/stat.h>

#include <string>

namespace file_attributes {

// Owner and group first (a change of owner clears set-id bits and capabilities), then
// the extended attributes. An ACL the destination inherited from its new folder but
// the source does not have is removed.
void KeepOwnerAndExtendedAttributes(const std::string& source, const struct stat& info,
                                    const std::string& destination);

// Mode (set after the owner, so set-id bits stay) and the access and modification
// times. Last, because adding entries to a folder changes its times.
void KeepModeAndTimes(const struct stat& info, const std::string& destination);

// The same for an open file or folder (not opened with O_PATH): the very one opened,
// whatever its name leads to by now.
void KeepOwnerAndExtendedAttributes(int source, const struct stat& info, int destination);
void KeepModeAndTimes(const struct stat& info, int destination);

}  // namespace file_attributes
