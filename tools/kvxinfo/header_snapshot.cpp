/*
 * Opens a path read-only, accepts only a regular file or a block device longer than a device
 * header, and copies its leading bytes, up to a container's header size, into a HeaderSnapshot.
 * Every refusal leaves the snapshot untouched and sets a one-line reason that starts with the
 * path; UniqueFd closes the descriptor on every return.
 */
#include "tools/kvxinfo/header_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/layout.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/whole_transfers.h"

namespace {

std::string Reason(const std::string& path, const std::string& what) { return path + ": " + what; }

// Reads from offset 0; a count short of length means the file shrank between the length check and
// the read, and is reported as that rather than as a read error.
bool ReadFully(int fd, uint8_t* buffer, size_t length, std::string* reason) {
    const ssize_t got = ReadWholeRange(fd, buffer, length, 0);
    if (got < 0) {
        *reason = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    if (static_cast<size_t>(got) < length) {
        *reason = "the file became shorter while it was read";
        return false;
    }
    return true;
}

}  // namespace

bool ReadHeaderSnapshot(const std::string& path, HeaderSnapshot* snapshot, std::string* error) {
    // Non-blocking, so that a FIFO given by mistake is refused instead of waiting.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        *error = Reason(path, std::strerror(errno));
        return false;
    }
    struct stat status {};
    if (fstat(fd.get(), &status) != 0) {
        *error = Reason(path, std::strerror(errno));
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        *error = Reason(path, "is a directory, not a container file or device");
        return false;
    }
    uint64_t length = 0;
    if (S_ISREG(status.st_mode)) {
        length = static_cast<uint64_t>(status.st_size);
    } else if (S_ISBLK(status.st_mode)) {
        const off_t end = lseek(fd.get(), 0, SEEK_END);
        if (end < 0) {
            *error = Reason(path, std::string("cannot find its length: ") + std::strerror(errno));
            return false;
        }
        length = static_cast<uint64_t>(end);
    } else {
        *error = Reason(path, "is neither a regular file nor a block device");
        return false;
    }
    // The smallest backing store is an encrypted device: its 64 KiB header and some data.
    if (length <= kDeviceHeaderSize) {
        *error = Reason(path, "too short (" + std::to_string(length) +
                                  " bytes) to be a container or an encrypted device");
        return false;
    }

    // A file smaller than a container header is read whole; any larger file or device is read only
    // up to kContainerHeaderSize.
    std::vector<uint8_t> bytes(std::min<uint64_t>(length, kContainerHeaderSize));
    std::string reason;
    if (!ReadFully(fd.get(), bytes.data(), bytes.size(), &reason)) {
        *error = Reason(path, reason);
        return false;
    }
    snapshot->FileLength = length;
    snapshot->Bytes = std::move(bytes);
    return true;
}
