// A volume's store (a container file or a partition) opened by a tool that rewrites it,
// claimed as the driver host claims a store it mounts: shared with nobody. A store the
// host serves is refused, and the host cannot mount it while the claim is held.
#pragma once

#include <string>

#include "platform/posix/unique_fd.h"

enum class StoreClaim {
    Claimed,
    InUse,   // mounted, loaded or held exclusively elsewhere
    Failed,  // not opened: errno says why
};

// Opens path for reading and writing (a block device exclusively) and claims it.
StoreClaim ClaimVolumeStore(const std::string& path, UniqueFd* store);
