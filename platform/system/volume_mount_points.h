// Volume mount points: the drive root of a letter bound onto an empty folder, and
// taken off again.
#pragma once

#include <string>

// Binds X:\ (mounted first if needed) onto folder, which must be an existing, empty
// folder that is not a mount point yet.
bool SetVolumeMountPoint(const std::string& root, const std::string& folder, char letter);

// Unmounts the volume mounted on folder. Not lazily: a mount point whose files are
// in use stays, and the result is false, so that a later lock of the volume still
// sees those files. "/" is never unmounted here.
bool DeleteVolumeMountPoint(const std::string& folder);
