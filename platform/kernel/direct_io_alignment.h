// The alignment unbuffered (O_DIRECT) transfers of a file need: the logical block size of
// the block device behind it, less one.
#pragma once

#include <sys/stat.h>

#include "platform/kernel/types.h"

namespace kernel {

// For a file opened with O_DIRECT: the logical block size of the block device it is (or
// whose file system holds it), less one; 511 when that is not known (tmpfs, FUSE).
ULONG DirectIoAlignment(int fd, const struct stat& status);

}  // namespace kernel
