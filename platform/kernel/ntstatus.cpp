/*
 * Turns POSIX error numbers into NTSTATUS values and turns an NTSTATUS into printable text. The
 * two functions are independent: NtStatusFromErrno is a fixed switch, and NtStatusName searches a
 * table of the statuses it can name and falls back to hex.
 */
#include "platform/kernel/ntstatus.h"

#include <cerrno>
#include <cstdio>

// Several error numbers share one status: EACCES and EPERM both give STATUS_ACCESS_DENIED, and
// ENOSPC and EDQUOT both give STATUS_DISK_FULL. Zero gives STATUS_SUCCESS, and any error number
// not listed gives STATUS_UNSUCCESSFUL.
NTSTATUS NtStatusFromErrno(int error) {
    switch (error) {
        case 0: return STATUS_SUCCESS;
        case EACCES:
        case EPERM: return STATUS_ACCESS_DENIED;
        case EROFS: return STATUS_MEDIA_WRITE_PROTECTED;
        case ENOENT: return STATUS_OBJECT_NAME_NOT_FOUND;
        case ENOTDIR: return STATUS_OBJECT_PATH_NOT_FOUND;
        case EISDIR: return STATUS_FILE_IS_A_DIRECTORY;
        case EEXIST: return STATUS_OBJECT_NAME_COLLISION;
        // A path too long for Linux is reported as an invalid name, not as a missing one.
        case ENAMETOOLONG: return STATUS_OBJECT_NAME_INVALID;
        case EBUSY:
        case ETXTBSY:
        case EWOULDBLOCK: return STATUS_SHARING_VIOLATION;
        case ENOSPC:
        case EDQUOT: return STATUS_DISK_FULL;
        case EFBIG: return STATUS_FILE_TOO_LARGE;
        case ENOMEM: return STATUS_INSUFFICIENT_RESOURCES;
        case EMFILE:
        case ENFILE: return STATUS_TOO_MANY_OPENED_FILES;
        case EINVAL: return STATUS_INVALID_PARAMETER;
        case EBADF: return STATUS_INVALID_HANDLE;
        case ENXIO:
        case ENODEV: return STATUS_NO_SUCH_DEVICE;
        case ENOMEDIUM: return STATUS_NO_MEDIA_IN_DEVICE;
        case EOPNOTSUPP: return STATUS_NOT_SUPPORTED;
        case EIO: return STATUS_IO_DEVICE_ERROR;
        default: return STATUS_UNSUCCESSFUL;
    }
}

// Does a linear search, so the first entry whose value matches wins. Zero therefore comes back as
// "STATUS_SUCCESS".
const char* NtStatusName(NTSTATUS status) {
    struct Entry {
        NTSTATUS status;
        const char* name;
    };
    // The macro pairs each constant with its own spelling, so an entry's text always matches its
    // value. A status with no entry, such as STATUS_NONEXISTENT_SECTOR, comes back in hex.
    static constexpr Entry kNames[] = {
#define TESS_STATUS(name) {name, #name}
        TESS_STATUS(STATUS_SUCCESS),
        TESS_STATUS(STATUS_TIMEOUT),
        TESS_STATUS(STATUS_PENDING),
        TESS_STATUS(STATUS_BUFFER_OVERFLOW),
        TESS_STATUS(STATUS_UNSUCCESSFUL),
        TESS_STATUS(STATUS_INVALID_INFO_CLASS),
        TESS_STATUS(STATUS_INFO_LENGTH_MISMATCH),
        TESS_STATUS(STATUS_INVALID_HANDLE),
        TESS_STATUS(STATUS_INVALID_PARAMETER),
        TESS_STATUS(STATUS_NO_SUCH_DEVICE),
        TESS_STATUS(STATUS_NO_SUCH_FILE),
        TESS_STATUS(STATUS_INVALID_DEVICE_REQUEST),
        TESS_STATUS(STATUS_END_OF_FILE),
        TESS_STATUS(STATUS_NO_MEDIA_IN_DEVICE),
        TESS_STATUS(STATUS_ACCESS_DENIED),
        TESS_STATUS(STATUS_BUFFER_TOO_SMALL),
        TESS_STATUS(STATUS_OBJECT_TYPE_MISMATCH),
        TESS_STATUS(STATUS_OBJECT_NAME_INVALID),
        TESS_STATUS(STATUS_OBJECT_NAME_NOT_FOUND),
        TESS_STATUS(STATUS_OBJECT_NAME_COLLISION),
        TESS_STATUS(STATUS_OBJECT_PATH_NOT_FOUND),
        TESS_STATUS(STATUS_SHARING_VIOLATION),
        TESS_STATUS(STATUS_DISK_FULL),
        TESS_STATUS(STATUS_INSUFFICIENT_RESOURCES),
        TESS_STATUS(STATUS_MEDIA_WRITE_PROTECTED),
        TESS_STATUS(STATUS_BAD_IMPERSONATION_LEVEL),
        TESS_STATUS(STATUS_FILE_IS_A_DIRECTORY),
        TESS_STATUS(STATUS_NOT_SUPPORTED),
        TESS_STATUS(STATUS_NOT_A_DIRECTORY),
        TESS_STATUS(STATUS_FILE_TOO_LARGE),
        TESS_STATUS(STATUS_TOO_MANY_OPENED_FILES),
        TESS_STATUS(STATUS_NO_MEDIA),
        TESS_STATUS(STATUS_DRIVER_INTERNAL_ERROR),
        TESS_STATUS(STATUS_INVALID_DEVICE_STATE),
        TESS_STATUS(STATUS_IO_DEVICE_ERROR),
        TESS_STATUS(STATUS_IMAGE_CHECKSUM_MISMATCH),
#undef TESS_STATUS
    };
    for (const Entry& entry : kNames) {
        if (entry.status == status) return entry.name;
    }
    // The buffer is per thread, so concurrent misses on different threads do not overwrite each
    // other. The returned text stays valid only until this thread's next miss. Sixteen bytes hold
    // "0x", eight hex digits and the terminator, which is eleven bytes.
    static thread_local char hex[16];
    // The cast to unsigned prints the bit pattern of a negative status. For example, 0xC0000015
    // prints as "0xC0000015", not as a negative decimal.
    std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<unsigned>(status));
    return hex;
}
