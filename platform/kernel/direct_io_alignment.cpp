/*
 * Finds the alignment mask O_DIRECT transfers need. A block device is asked its logical sector
 * size by ioctl; for a regular file, the device holding its file system is looked up in sysfs. A
 * size outside 512..65536 or not a power of two is ignored, leaving the 511 default.
 */
#include "platform/kernel/direct_io_alignment.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/unique_fd.h"

namespace kernel {

namespace {

// A mask, not a size: 511 asks for 512-byte alignment.
constexpr ULONG kUnknownAlignment = 511;

// Clearing the lowest set bit leaves zero only for a power of two: 4096 & 4095 is 0, 1536 & 1535
// is not.
bool PlausibleBlockSize(long size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

// /sys/dev/block/M:m/queue/logical_block_size; a partition has no queue of its own and
// takes its disk's, one directory up.
long SysfsLogicalBlockSize(dev_t device) {
    const std::string base =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    for (const char* file : {"/queue/logical_block_size", "/../queue/logical_block_size"}) {
        UniqueFd fd(::open((base + file).c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) continue;
        char text[32] = {};
        // One byte is kept back so the text stays zero-terminated for strtol, which stops at the
        // trailing newline.
        const ssize_t length = ::read(fd.get(), text, sizeof(text) - 1);
        if (length <= 0) continue;
        const long size = std::strtol(text, nullptr, 10);
        if (PlausibleBlockSize(size)) return size;
    }
    return 0;
}

}  // namespace

ULONG DirectIoAlignment(int fd, const struct stat& status) {
    long blockSize = 0;
    if (S_ISBLK(status.st_mode)) {
        int size = 0;
        if (::ioctl(fd, BLKSSZGET, &size) == 0 && PlausibleBlockSize(size)) blockSize = size;
    } else if (major(status.st_dev) != 0) {
        blockSize = SysfsLogicalBlockSize(status.st_dev);
    }
    // A 4096-byte block gives 4095.
    return blockSize ? static_cast<ULONG>(blockSize - 1) : kUnknownAlignment;
}

}  // namespace kernel
