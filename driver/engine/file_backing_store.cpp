/*
 * Opens a volume's backing file or block device through up to two descriptors and moves bytes
 * through them with positioned reads and writes. Open tries an O_DIRECT descriptor first and, when
 * that works, opens a buffered one through /proc/self/fd so both refer to the same file; when the
 * direct open fails with STATUS_INVALID_PARAMETER, only the buffered one exists. Transfer starts
 * on the direct descriptor and, once that answers EINVAL, uses the buffered one for the rest of
 * the call. Length changes and queries go through the buffered descriptor, which every successful
 * Open leaves open.
 */
#include "driver/engine/file_backing_store.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace {

// Opens without blocking (a FIFO would otherwise wait for a peer forever), checks
// that the object is something a volume can live on, then switches to blocking.
NTSTATUS OpenChecked(const char* path, int flags, UniqueFd* out) {
    UniqueFd fd(::open(path, flags | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return NtStatusFromErrno(errno);

    // Only regular files and block devices pass: directories get their own status, while FIFOs,
    // sockets and character devices get STATUS_INVALID_DEVICE_REQUEST.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return NtStatusFromErrno(errno);
    if (S_ISDIR(status.st_mode)) return STATUS_FILE_IS_A_DIRECTORY;
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) return STATUS_INVALID_DEVICE_REQUEST;

    // With the checks passed, O_NONBLOCK is cleared so that later reads and writes wait for the
    // device instead of failing with EAGAIN.
    const int current = ::fcntl(fd.get(), F_GETFL);
    if (current < 0 || ::fcntl(fd.get(), F_SETFL, current & ~O_NONBLOCK) != 0) {
        return NtStatusFromErrno(errno);
    }
    *out = std::move(fd);
    return STATUS_SUCCESS;
}

}  // namespace

FileBackingStore::FileBackingStore(UniqueFd direct, UniqueFd buffered, bool writable)
    : direct_(std::move(direct)), buffered_(std::move(buffered)), writable_(writable) {}

NTSTATUS FileBackingStore::Open(const std::string& path, bool writable,
                                std::unique_ptr<FileBackingStore>* store) {
    // Both descriptors share these flags; only the first adds O_DIRECT.
    const int flags = (writable ? O_RDWR : O_RDONLY) | O_DSYNC;

    UniqueFd direct;
    NTSTATUS status = OpenChecked(path.c_str(), flags | O_DIRECT, &direct);
    UniqueFd buffered;
    if (status == STATUS_INVALID_PARAMETER) {
        // EINVAL: this file system does not do O_DIRECT.
        status = OpenChecked(path.c_str(), flags, &buffered);
    } else if (NT_SUCCESS(status)) {
        // The buffered descriptor is opened through the first one, so both name the
        // same file even if the path is changed in between.
        const std::string self = "/proc/self/fd/" + std::to_string(direct.get());
        status = OpenChecked(self.c_str(), flags, &buffered);
    }
    // A failure of either open returns here and stores nothing.
    if (!NT_SUCCESS(status)) return status;

    // When O_DIRECT was refused, direct is empty and the store works through the buffered
    // descriptor alone.
    store->reset(new FileBackingStore(std::move(direct), std::move(buffered), writable));
    return STATUS_SUCCESS;
}

IO_STATUS_BLOCK FileBackingStore::ReadAt(int64_t offset, void* buffer, uint32_t length) {
    return Transfer(false, offset, static_cast<uint8_t*>(buffer), length);
}

IO_STATUS_BLOCK FileBackingStore::WriteAt(int64_t offset, const void* buffer, uint32_t length) {
    // Transfer only reads the buffer when writing.
    return Transfer(true, offset, static_cast<uint8_t*>(const_cast<void*>(buffer)), length);
}

IO_STATUS_BLOCK FileBackingStore::Transfer(bool write, int64_t offset, uint8_t* buffer,
                                           uint32_t length) {
    IO_STATUS_BLOCK io;
    if (write && !writable_) {
        io.Status = STATUS_ACCESS_DENIED;
        return io;
    }
    // Rejects a negative offset and any range whose end would pass INT64_MAX, so offset + done
    // below cannot overflow: offset INT64_MAX - 10 with length 20 fails here.
    if (offset < 0 || offset > std::numeric_limits<int64_t>::max() - int64_t{length}) {
        io.Status = STATUS_INVALID_PARAMETER;
        return io;
    }

    int fd = direct_ ? direct_.get() : buffered_.get();
    uint64_t done = 0;
    while (done < length) {
        const size_t remaining = length - done;
        const off_t at = static_cast<off_t>(offset + static_cast<int64_t>(done));
        const ssize_t moved = write ? ::pwrite(fd, buffer + done, remaining, at)
                                    : ::pread(fd, buffer + done, remaining, at);
        if (moved < 0) {
            if (errno == EINTR) continue;
            // The bytes already moved stay counted and the loop resumes at done; after the switch
            // fd is the buffered descriptor, so a second EINVAL fails the transfer.
            if (errno == EINVAL && fd == direct_.get()) {
                // Not aligned enough for this device: go on without O_DIRECT.
                fd = buffered_.get();
                continue;
            }
            io.Status = NtStatusFromErrno(errno);
            break;
        }
        // A write that moves nothing would loop forever, and a read that moves nothing has reached
        // the end of the file; both stop with what was moved so far.
        if (moved == 0) {
            io.Status = write ? STATUS_IO_DEVICE_ERROR : STATUS_END_OF_FILE;
            break;
        }
        done += static_cast<uint64_t>(moved);
    }
    // Information holds the bytes moved even when Status is a failure, so a caller can see a
    // partial transfer.
    io.Information = done;
    return io;
}

NTSTATUS FileBackingStore::SetLength(int64_t length) {
    if (!writable_) return STATUS_ACCESS_DENIED;
    // ftruncate allocates nothing: a longer file stays sparse.
    while (::ftruncate(buffered_.get(), length) != 0) {
        if (errno != EINTR) return NtStatusFromErrno(errno);
    }
    return STATUS_SUCCESS;
}

NTSTATUS FileBackingStore::QueryLength(int64_t* length) {
    struct stat status {};
    if (::fstat(buffered_.get(), &status) != 0) return NtStatusFromErrno(errno);
    // For a block device the size reported by fstat does not give its capacity, so the capacity is
    // asked of the kernel with BLKGETSIZE64.
    if (!S_ISBLK(status.st_mode)) {
        *length = status.st_size;
        return STATUS_SUCCESS;
    }
    uint64_t deviceBytes = 0;
    if (::ioctl(buffered_.get(), BLKGETSIZE64, &deviceBytes) != 0) return NtStatusFromErrno(errno);
    *length = static_cast<int64_t>(deviceBytes);
    return STATUS_SUCCESS;
}
