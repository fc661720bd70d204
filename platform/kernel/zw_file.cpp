/*
 * Backs the Zw file calls with host descriptors. ZwCreateFile turns the name into a Linux path and
 * opens it, trying O_DIRECT first when unbuffered I/O is asked for. It then checks the type, opens
 * a buffered twin for an O_DIRECT file, claims share access and inserts a HostFile into the
 * session's handle table. ZwReadFile and ZwWriteFile go through ReadOrWrite, ReadOrWriteAt and
 * Transfer, which find the file by handle and move bytes with pread and pwrite. The handle's
 * position lives in the HostFile and is touched only by calls that use it, and the information
 * calls report or set size, alignment and position through the same HostFile.
 */
#include "platform/kernel/zw_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/kernel/direct_io_alignment.h"
#include "platform/kernel/kernel_session.h"
#include "platform/kernel/nt_names.h"
#include "platform/posix/unique_fd.h"

namespace {

// An open file of the host, as a handle refers to it.
class HostFile final : public OBJECT_HEADER {
public:
    // Takes over both descriptors. The access is the mapped mask the open checked, and alignment
    // is 0 for a buffered file.
    HostFile(UniqueFd primary, UniqueFd buffered, ACCESS_MASK access, ULONG alignment)
        : OBJECT_HEADER(*IoFileObjectType),
          primary_(std::move(primary)),
          buffered_(std::move(buffered)),
          access_(access),
          alignment_(alignment) {}

    // O_DIRECT where that was asked for and allowed; holds the share-access locks.
    int Primary() const { return primary_.get(); }
    // A buffered descriptor of the same file when Primary() is O_DIRECT, else -1.
    int Buffered() const { return buffered_.get(); }
    ACCESS_MASK Access() const { return access_; }
    ULONG Alignment() const { return alignment_; }

    // Position and SetPosition each lock separately, so a caller that reads and then moves the
    // position does two separate steps.
    LONGLONG Position() {
        std::lock_guard lock(positionMutex_);
        return position_;
    }
    void SetPosition(LONGLONG position) {
        std::lock_guard lock(positionMutex_);
        position_ = position;
    }

private:
    UniqueFd primary_;
    UniqueFd buffered_;
    const ACCESS_MASK access_;
    // AlignmentRequirement as the alignment query reports it: 0 (one-byte alignment) unless the
    // file was opened O_DIRECT.
    const ULONG alignment_;
    std::mutex positionMutex_;
    LONGLONG position_ = 0;
};

// The type is checked on the object the handle refers to. A handle to any other kind of object
// gives STATUS_OBJECT_TYPE_MISMATCH, and a bad handle gives whatever ReferenceObjectByHandle
// returns.
NTSTATUS ReferenceHostFile(HANDLE handle, kernel::ObjectRef<HostFile>* file) {
    kernel::ObjectRef<OBJECT_HEADER> object;
    if (NTSTATUS status = kernel::ReferenceObjectByHandle(handle, nullptr, &object); !NT_SUCCESS(status)) {
        return status;
    }
    auto* hostFile = dynamic_cast<HostFile*>(object.get());
    if (!hostFile) return STATUS_OBJECT_TYPE_MISMATCH;
    object.Release();
    *file = kernel::ObjectRef<HostFile>::Adopt(hostFile);
    return STATUS_SUCCESS;
}

// "\??\/abs/path" is that Linux path; anything else is the resolver's.
NTSTATUS LinuxPathOf(std::u16string_view ntName, std::string* path) {
    std::u16string_view rest;
    if (kernel::SplitDosDeviceName(ntName, &rest) && !rest.empty() && rest.front() == u'/') {
        return kernel::Utf16ToUtf8(rest, path) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_INVALID;
    }
    // An embedded NUL is refused because the path is later passed to open() as a C string, which
    // would stop at the NUL and name a different file.
    if (ntName.empty() || ntName.front() != u'\\' || ntName.find(u'\0') != std::u16string_view::npos) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    std::string resolved;
    // ZwCreateFile checks that a session is current before it calls this.
    NTSTATUS status = kernel::KernelSession::Current()->ResolveDevicePath(ntName, &resolved);
    if (!NT_SUCCESS(status)) return status;
    // The resolver's answer is held to the same rules as a direct path: it must be absolute and
    // contain no NUL.
    if (resolved.empty() || resolved.front() != '/' || resolved.find('\0') != std::string::npos) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    *path = std::move(resolved);
    return STATUS_SUCCESS;
}

// Opens path; with O_DIRECT first if asked, without it if the file system refuses.
NTSTATUS OpenPath(const std::string& path, int flags, bool direct, UniqueFd* fd, bool* openedDirect) {
    if (direct) {
        UniqueFd attempt(::open(path.c_str(), flags | O_DIRECT));
        if (attempt) {
            *fd = std::move(attempt);
            *openedDirect = true;
            return STATUS_SUCCESS;
        }
        // Only EINVAL, which open() gives when the file system does not support O_DIRECT, leads to
        // a buffered retry. ENOENT, EACCES, EBUSY and other errors are returned, since a buffered
        // open would meet them too.
        if (errno != EINVAL) return NtStatusFromErrno(errno);
    }
    UniqueFd attempt(::open(path.c_str(), flags));
    if (!attempt) return NtStatusFromErrno(errno);
    *fd = std::move(attempt);
    *openedDirect = false;
    return STATUS_SUCCESS;
}

// A block device whose writes are shared with nobody is claimed exclusively (O_EXCL):
// the kernel then refuses to mount it, or to stack a mapping or array on it, while it is
// open here, and refuses this open (EBUSY, a sharing violation) while it is mounted or
// held. That is what not sharing writes means to the rest of the machine.
bool IsBlockDevice(const std::string& path) {
    struct stat status;
    // stat follows symbolic links, so a link to a device counts as one. A failed stat counts as
    // not a device, and the open that follows reports the error.
    return ::stat(path.c_str(), &status) == 0 && S_ISBLK(status.st_mode);
}

bool SameFile(int fd, const struct stat& expected) {
    struct stat status;
    // Identity is the pair of device and inode numbers, so two paths to one file match.
    return ::fstat(fd, &status) == 0 && status.st_dev == expected.st_dev && status.st_ino == expected.st_ino;
}

NTSTATUS CheckFileType(const struct stat& status, ULONG createOptions) {
    // A directory opened with neither FILE_DIRECTORY_FILE nor FILE_NON_DIRECTORY_FILE is accepted.
    if (S_ISDIR(status.st_mode)) {
        return (createOptions & FILE_NON_DIRECTORY_FILE) ? STATUS_FILE_IS_A_DIRECTORY : STATUS_SUCCESS;
    }
    if (createOptions & FILE_DIRECTORY_FILE) return STATUS_NOT_A_DIRECTORY;
    // This runs after the open, which O_NONBLOCK kept from waiting for a writer on a FIFO.
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return STATUS_OBJECT_TYPE_MISMATCH;
    return STATUS_SUCCESS;
}

// Moves length bytes between buffer and the file at offset, looping over short transfers
// and interruptions. Information is the bytes moved.
IO_STATUS_BLOCK Transfer(const HostFile& file, bool write, uint8_t* buffer, ULONG length, LONGLONG offset) {
    // The call starts on the primary descriptor and stays on the buffered one after switching.
    int fd = file.Primary();
    size_t done = 0;
    // A zero length skips the loop. For example, with length 4096 and a first pread of 1024 bytes,
    // the next pread asks for 3072 bytes at offset + 1024.
    while (done < length) {
        // ReadOrWriteAt has checked that offset + length fits, and done never exceeds length, so
        // this sum cannot overflow.
        const off_t at = static_cast<off_t>(offset + static_cast<LONGLONG>(done));
        const ssize_t moved =
            write ? ::pwrite(fd, buffer + done, length - done, at) : ::pread(fd, buffer + done, length - done, at);
        if (moved < 0) {
            if (errno == EINTR) continue;
            // Unbuffered I/O refused for its alignment: the buffered descriptor takes over.
            if (errno == EINVAL && fd == file.Primary() && file.Buffered() >= 0) {
                fd = file.Buffered();
                continue;
            }
            return {NtStatusFromErrno(errno), done};
        }
        // When a write with bytes left moves nothing, the call is reported as a full disk, with
        // the bytes written so far.
        if (moved == 0) {
            if (write) return {STATUS_DISK_FULL, done};
            break;  // end of file
        }
        done += static_cast<size_t>(moved);
    }
    // A read that stops early after moving some bytes succeeds with that count. A zero-length read
    // succeeds with 0.
    if (!write && length > 0 && done == 0) return {STATUS_END_OF_FILE, 0};
    return {STATUS_SUCCESS, done};
}

NTSTATUS ReadOrWriteAt(bool write, HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine,
                       PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset) {
    // A null buffer is accepted only with a zero length.
    if (length && !buffer) return STATUS_INVALID_PARAMETER;
    // Only synchronous calls are served, so any event or APC routine is refused before the handle
    // is looked up.
    if (event || apcRoutine) return STATUS_NOT_SUPPORTED;
    kernel::ObjectRef<HostFile> file;
    if (NTSTATUS status = ReferenceHostFile(fileHandle, &file); !NT_SUCCESS(status)) return status;
    // A write is allowed with either write or append access; a read needs read access.
    const ACCESS_MASK needed = write ? (FILE_WRITE_DATA | FILE_APPEND_DATA) : FILE_READ_DATA;
    if (!(file->Access() & needed)) return STATUS_ACCESS_DENIED;

    // A null offset and FILE_USE_FILE_POINTER_POSITION both mean the handle's position. Only such
    // calls move the position afterwards.
    const bool atPosition = !byteOffset || byteOffset->QuadPart == FILE_USE_FILE_POINTER_POSITION;
    LONGLONG offset = atPosition ? file->Position() : byteOffset->QuadPart;
    // FILE_WRITE_TO_END_OF_FILE counts only for writes. A read given -1 reaches the check below as
    // a negative offset and gets STATUS_INVALID_PARAMETER.
    if (write && !atPosition && offset == FILE_WRITE_TO_END_OF_FILE) {
        struct stat status;
        if (::fstat(file->Primary(), &status) != 0) return NtStatusFromErrno(errno);
        offset = status.st_size;
    }
    // Keeps offset + length within LONGLONG, which covers both the offsets in Transfer and the new
    // position.
    if (offset < 0 || offset > INT64_MAX - static_cast<LONGLONG>(length)) return STATUS_INVALID_PARAMETER;

    *ioStatusBlock = Transfer(*file.get(), write, static_cast<uint8_t*>(buffer), length, offset);
    // The position advances by the bytes actually moved, even when the transfer failed part way.
    // For example, at position 100 a 50-byte read that finds only 20 bytes leaves the position at
    // 120.
    if (atPosition) file->SetPosition(offset + static_cast<LONGLONG>(ioStatusBlock->Information));
    return ioStatusBlock->Status;
}

// Callers keep the status block as the request's result, so it always carries the
// outcome, also of a call refused before any transfer.
NTSTATUS ReadOrWrite(bool write, HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine,
                     PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset) {
    // With no status block there is nowhere to record the outcome, so the call returns without
    // writing anything.
    if (!ioStatusBlock) return STATUS_INVALID_PARAMETER;
    *ioStatusBlock = {STATUS_UNSUCCESSFUL, 0};
    const NTSTATUS status =
        ReadOrWriteAt(write, fileHandle, event, apcRoutine, ioStatusBlock, buffer, length, byteOffset);
    // A refusal before any transfer leaves the block at the preset STATUS_UNSUCCESSFUL and is
    // written here with Information 0. A failed transfer already wrote its own status and partial
    // count, and that is kept.
    if (!NT_SUCCESS(status) && ioStatusBlock->Status != status) *ioStatusBlock = {status, 0};
    return status;
}

NTSTATUS BlockDeviceSize(int fd, LONGLONG* size) {
    uint64_t bytes = 0;
    // BLKGETSIZE64 reports the device's size in bytes. The standard query uses it for block
    // devices in place of st_size.
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return NtStatusFromErrno(errno);
    *size = static_cast<LONGLONG>(bytes);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                      ULONG shareAccess, ULONG createDisposition, ULONG createOptions, PVOID eaBuffer,
                      ULONG eaLength) {
    (void)allocationSize;
    (void)fileAttributes;
    (void)eaBuffer;
    (void)eaLength;
    if (!fileHandle || !objectAttributes || !ioStatusBlock) return STATUS_INVALID_PARAMETER;
    kernel::KernelSession* session = kernel::KernelSession::Current();
    if (!session) return STATUS_INVALID_DEVICE_STATE;
    // Names relative to a directory handle are not supported; only full names are.
    if (objectAttributes->RootDirectory) return STATUS_NOT_SUPPORTED;
    if (createDisposition != FILE_OPEN) return STATUS_INVALID_PARAMETER;
    if (createOptions & (FILE_DELETE_ON_CLOSE | FILE_OPEN_BY_FILE_ID)) return STATUS_NOT_SUPPORTED;
    // The two options contradict each other, so asking for both is refused before anything is
    // opened.
    if ((createOptions & FILE_DIRECTORY_FILE) && (createOptions & FILE_NON_DIRECTORY_FILE)) {
        return STATUS_INVALID_PARAMETER;
    }
    *ioStatusBlock = {STATUS_UNSUCCESSFUL, 0};

    // The early refusals above leave the status block untouched. From here on, a failure leaves it
    // at STATUS_UNSUCCESSFUL with Information 0, and only success overwrites it.
    std::string path;
    if (NTSTATUS status = LinuxPathOf(objectAttributes->ObjectName, &path); !NT_SUCCESS(status)) return status;

    const ACCESS_MASK access = MapGenericFileAccess(desiredAccess);
    const bool writes = access & (FILE_WRITE_DATA | FILE_APPEND_DATA);
    // Non-blocking for the open only: opening a pipe must not wait for a writer.
    int flags = (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (createOptions & FILE_WRITE_THROUGH) flags |= O_DSYNC;
    // O_EXCL is added only for a block device, since without O_CREAT its exclusive claim applies
    // to block devices.
    if (!(shareAccess & FILE_SHARE_WRITE) && IsBlockDevice(path)) flags |= O_EXCL;

    UniqueFd primary;
    bool direct = false;
    NTSTATUS status = OpenPath(path, flags, createOptions & FILE_NO_INTERMEDIATE_BUFFERING, &primary, &direct);
    if (!NT_SUCCESS(status)) return status;
    struct stat fileStatus;
    // Type and identity are taken from the open descriptor, not the path, so they describe the
    // file actually opened.
    if (::fstat(primary.get(), &fileStatus) != 0) return NtStatusFromErrno(errno);
    if (status = CheckFileType(fileStatus, createOptions); !NT_SUCCESS(status)) return status;
    // Clearing O_NONBLOCK after the type check makes later reads and writes wait normally.
    if (::fcntl(primary.get(), F_SETFL, ::fcntl(primary.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        return NtStatusFromErrno(errno);
    }

    // The buffered twin of an unbuffered file is opened now, with the same identity and
    // rights, and must be the same file.
    UniqueFd buffered;
    if (direct) {
        // Not exclusive: the primary descriptor holds the claim, and a second claim by
        // the same process would be refused.
        buffered = UniqueFd(::open(path.c_str(), flags & ~(O_NONBLOCK | O_EXCL)));
        if (!buffered) return NtStatusFromErrno(errno);
        // The path is opened a second time, so it may name another file by now; such a mismatch is
        // reported as STATUS_SHARING_VIOLATION.
        if (!SameFile(buffered.get(), fileStatus)) return STATUS_SHARING_VIOLATION;
    }
    // Share access is claimed only after every other check has passed, and it is claimed on the
    // primary descriptor.
    if (status = kernel::ClaimShareAccess(primary.get(), access, shareAccess); !NT_SUCCESS(status)) return status;

    // A buffered open reports 0, which means any offset, length and buffer address will do.
    const ULONG alignment = direct ? kernel::DirectIoAlignment(primary.get(), fileStatus) : 0;
    auto file = kernel::ObjectRef<HostFile>::Adopt(
        new (std::nothrow) HostFile(std::move(primary), std::move(buffered), access, alignment));
    // Allocation uses nothrow new, so running out of memory gives STATUS_INSUFFICIENT_RESOURCES
    // instead of an exception.
    if (!file) return STATUS_INSUFFICIENT_RESOURCES;
    *fileHandle = session->Handles().Insert(file.get(), access);
    *ioStatusBlock = {STATUS_SUCCESS, FILE_OPENED};
    return STATUS_SUCCESS;
}

NTSTATUS ZwReadFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                    PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset,
                    PULONG key) {
    (void)apcContext;
    (void)key;
    // The APC context and key have no use in synchronous I/O and are ignored. The same holds for
    // writes.
    return ReadOrWrite(false, fileHandle, event, apcRoutine, ioStatusBlock, buffer, length, byteOffset);
}

NTSTATUS ZwWriteFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                     PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset,
                     PULONG key) {
    (void)apcContext;
    (void)key;
    return ReadOrWrite(true, fileHandle, event, apcRoutine, ioStatusBlock, buffer, length, byteOffset);
}

NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                                ULONG length, FILE_INFORMATION_CLASS fileInformationClass) {
    // Unlike reads and writes, a failed query leaves the status block untouched.
    if (!ioStatusBlock || !fileInformation) return STATUS_INVALID_PARAMETER;
    kernel::ObjectRef<HostFile> file;
    if (NTSTATUS status = ReferenceHostFile(fileHandle, &file); !NT_SUCCESS(status)) return status;

    switch (fileInformationClass) {
        case FileStandardInformation: {
            if (length < sizeof(FILE_STANDARD_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
            struct stat status;
            if (::fstat(file->Primary(), &status) != 0) return NtStatusFromErrno(errno);
            FILE_STANDARD_INFORMATION information{};
            // For a block device, the size comes from BLKGETSIZE64, and AllocationSize equals
            // EndOfFile.
            if (S_ISBLK(status.st_mode)) {
                NTSTATUS sized = BlockDeviceSize(file->Primary(), &information.EndOfFile.QuadPart);
                if (!NT_SUCCESS(sized)) return sized;
                information.AllocationSize = information.EndOfFile;
            } else {
                information.EndOfFile.QuadPart = status.st_size;
                // st_blocks counts 512-byte units, so 8 blocks give an AllocationSize of 4096.
                information.AllocationSize.QuadPart = static_cast<LONGLONG>(status.st_blocks) * 512;
            }
            // DeletePending stays FALSE from the zero initialisation.
            information.NumberOfLinks = static_cast<ULONG>(status.st_nlink);
            information.Directory = S_ISDIR(status.st_mode) ? TRUE : FALSE;
            // memcpy makes no assumption about the alignment of the caller's buffer. The same
            // holds for the copies below and the reads in the set calls.
            std::memcpy(fileInformation, &information, sizeof(information));
            *ioStatusBlock = {STATUS_SUCCESS, sizeof(information)};
            return STATUS_SUCCESS;
        }
        case FileAlignmentInformation: {
            if (length < sizeof(FILE_ALIGNMENT_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
            const FILE_ALIGNMENT_INFORMATION information{file->Alignment()};
            std::memcpy(fileInformation, &information, sizeof(information));
            *ioStatusBlock = {STATUS_SUCCESS, sizeof(information)};
            return STATUS_SUCCESS;
        }
        case FilePositionInformation: {
            if (length < sizeof(FILE_POSITION_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
            FILE_POSITION_INFORMATION information{};
            information.CurrentByteOffset.QuadPart = file->Position();
            std::memcpy(fileInformation, &information, sizeof(information));
            *ioStatusBlock = {STATUS_SUCCESS, sizeof(information)};
            return STATUS_SUCCESS;
        }
        default:
            return STATUS_INVALID_INFO_CLASS;
    }
}

NTSTATUS ZwSetInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation, ULONG length,
                              FILE_INFORMATION_CLASS fileInformationClass) {
    if (!ioStatusBlock || !fileInformation) return STATUS_INVALID_PARAMETER;
    kernel::ObjectRef<HostFile> file;
    if (NTSTATUS status = ReferenceHostFile(fileHandle, &file); !NT_SUCCESS(status)) return status;

    switch (fileInformationClass) {
        case FileEndOfFileInformation: {
            if (length < sizeof(FILE_END_OF_FILE_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
            // Only FILE_WRITE_DATA allows truncation. Append access alone, which is enough for
            // writes, is refused here.
            if (!(file->Access() & FILE_WRITE_DATA)) return STATUS_ACCESS_DENIED;
            FILE_END_OF_FILE_INFORMATION information;
            std::memcpy(&information, fileInformation, sizeof(information));
            if (information.EndOfFile.QuadPart < 0) return STATUS_INVALID_PARAMETER;
            // ftruncate never writes the range it adds: a longer file is sparse there.
            int result;
            // ftruncate is retried while a signal interrupts it. Any other error is returned as
            // its NTSTATUS.
            do {
                result = ::ftruncate(file->Primary(), static_cast<off_t>(information.EndOfFile.QuadPart));
            } while (result != 0 && errno == EINTR);
            if (result != 0) return NtStatusFromErrno(errno);
            *ioStatusBlock = {STATUS_SUCCESS, 0};
            return STATUS_SUCCESS;
        }
        case FilePositionInformation: {
            if (length < sizeof(FILE_POSITION_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
            FILE_POSITION_INFORMATION information;
            std::memcpy(&information, fileInformation, sizeof(information));
            // A position past the end is accepted. For example, a 500-byte file at position 1000
            // gets STATUS_END_OF_FILE on its next read, and the position stays 1000.
            if (information.CurrentByteOffset.QuadPart < 0) return STATUS_INVALID_PARAMETER;
            file->SetPosition(information.CurrentByteOffset.QuadPart);
            *ioStatusBlock = {STATUS_SUCCESS, 0};
            return STATUS_SUCCESS;
        }
        default:
            return STATUS_INVALID_INFO_CLASS;
    }
}
