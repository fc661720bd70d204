// Reading and writing a whole range of a file at an offset: pread and pwrite move
// fewer bytes than asked when interrupted or near the end of the file, so they are
// repeated until the range is done, the file ends or an error stops them.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace whole_transfers_detail {

// Calls transfer (pread or pwrite) until length bytes have moved, it moves nothing
// more, or it fails.
template <typename Byte, typename Transfer>
ssize_t MoveWholeRange(Transfer transfer, int fd, Byte* bytes, size_t length, off_t offset) {
    size_t done = 0;
    while (done < length) {
        const ssize_t moved = transfer(fd, bytes + done, length - done, offset + static_cast<off_t>(done));
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0) return -1;
        if (moved == 0) break;
        done += static_cast<size_t>(moved);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace whole_transfers_detail

// Bytes moved: length, fewer when the file ended (a read) or nothing more could be
// written, or -1 with errno set on an error.
inline ssize_t ReadWholeRange(int fd, void* buffer, size_t length, off_t offset) {
    return whole_transfers_detail::MoveWholeRange(::pread, fd, static_cast<uint8_t*>(buffer), length, offset);
}

inline ssize_t WriteWholeRange(int fd, const void* data, size_t length, off_t offset) {
    return whole_transfers_detail::MoveWholeRange(::pwrite, fd, static_cast<const uint8_t*>(data), length, offset);
}
