// Files of the host opened by name, read, written, queried and sized as the driver does
// with its backing store.
//
// Names: "\??\" followed by an absolute Linux path names that file ("\??\/srv/a.kvx");
// any other name (such as "\Device\Harddisk0\Partition1") goes to the session's device
// path resolver, if one is set (kernel_session.h). Only FILE_OPEN is supported as a
// disposition. Opens check share access among themselves (share_access.h).
//
// Options: FILE_NO_INTERMEDIATE_BUFFERING opens the file O_DIRECT where its file system
// allows it, and buffered where it refuses (the handle then needs no alignment);
// FILE_WRITE_THROUGH adds O_DSYNC; FILE_NON_DIRECTORY_FILE refuses a directory with
// STATUS_FILE_IS_A_DIRECTORY, FILE_DIRECTORY_FILE anything else with
// STATUS_NOT_A_DIRECTORY. File attributes, allocation size and extended attributes are
// ignored. Pipes and sockets are refused (a read could wait for ever). A block device
// opened without FILE_SHARE_WRITE is claimed exclusively (O_EXCL): while it is open, the
// kernel mounts nothing from it and stacks nothing on it, and while it is mounted or held
// the open fails with STATUS_SHARING_VIOLATION.
//
// All I/O is synchronous and positional. An unbuffered transfer the kernel refuses for
// its alignment (EINVAL) is done again through a second, buffered descriptor of the same
// file, opened with the first under the same identity.
#pragma once

#include <cstddef>

#include "platform/kernel/access_rights.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/object_attributes.h"
#include "platform/kernel/share_access.h"
#include "platform/kernel/types.h"

using PIO_APC_ROUTINE = void (*)(PVOID apcContext, PIO_STATUS_BLOCK ioStatus, ULONG reserved);

// Dispositions.
inline constexpr ULONG FILE_SUPERSEDE = 0;
inline constexpr ULONG FILE_OPEN = 1;
inline constexpr ULONG FILE_CREATE = 2;
inline constexpr ULONG FILE_OPEN_IF = 3;
inline constexpr ULONG FILE_OVERWRITE = 4;
inline constexpr ULONG FILE_OVERWRITE_IF = 5;

// The Information of a successful open.
inline constexpr ULONG_PTR FILE_SUPERSEDED = 0;
inline constexpr ULONG_PTR FILE_OPENED = 1;

// Create options.
inline constexpr ULONG FILE_DIRECTORY_FILE = 0x00000001;
inline constexpr ULONG FILE_WRITE_THROUGH = 0x00000002;
inline constexpr ULONG FILE_SEQUENTIAL_ONLY = 0x00000004;
inline constexpr ULONG FILE_NO_INTERMEDIATE_BUFFERING = 0x00000008;
inline constexpr ULONG FILE_SYNCHRONOUS_IO_ALERT = 0x00000010;
inline constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x00000020;
inline constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x00000040;
inline constexpr ULONG FILE_RANDOM_ACCESS = 0x00000800;
inline constexpr ULONG FILE_DELETE_ON_CLOSE = 0x00001000;
inline constexpr ULONG FILE_OPEN_BY_FILE_ID = 0x00002000;

// File attributes (accepted, not used).
inline constexpr ULONG FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr ULONG FILE_ATTRIBUTE_HIDDEN = 0x00000002;
inline constexpr ULONG FILE_ATTRIBUTE_SYSTEM = 0x00000004;
inline constexpr ULONG FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr ULONG FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
inline constexpr ULONG FILE_ATTRIBUTE_NORMAL = 0x00000080;

// Byte offsets that mean "the handle's current position" and "the end of the file".
inline constexpr LONGLONG FILE_USE_FILE_POINTER_POSITION = -2;
inline constexpr LONGLONG FILE_WRITE_TO_END_OF_FILE = -1;

enum FILE_INFORMATION_CLASS {
    FileStandardInformation = 5,
    FilePositionInformation = 14,
    FileAlignmentInformation = 17,
    FileEndOfFileInformation = 20,
};

struct FILE_STANDARD_INFORMATION {
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    ULONG NumberOfLinks;
    BOOLEAN DeletePending;
    BOOLEAN Directory;
};
static_assert(sizeof(FILE_STANDARD_INFORMATION) == 24);
static_assert(offsetof(FILE_STANDARD_INFORMATION, AllocationSize) == 0);
static_assert(offsetof(FILE_STANDARD_INFORMATION, EndOfFile) == 8);
static_assert(offsetof(FILE_STANDARD_INFORMATION, NumberOfLinks) == 16);
static_assert(offsetof(FILE_STANDARD_INFORMATION, DeletePending) == 20);
static_assert(offsetof(FILE_STANDARD_INFORMATION, Directory) == 21);

struct FILE_POSITION_INFORMATION {
    LARGE_INTEGER CurrentByteOffset;
};
static_assert(sizeof(FILE_POSITION_INFORMATION) == 8);

// Transfers must be aligned to AlignmentRequirement + 1 bytes (offset, length, memory).
struct FILE_ALIGNMENT_INFORMATION {
    ULONG AlignmentRequirement;
};
static_assert(sizeof(FILE_ALIGNMENT_INFORMATION) == 4);

struct FILE_END_OF_FILE_INFORMATION {
    LARGE_INTEGER EndOfFile;
};
static_assert(sizeof(FILE_END_OF_FILE_INFORMATION) == 8);

// Opens an existing file; on success IoStatusBlock->Information is FILE_OPENED. A write
// (or append) access opens the file for reading and writing. Missing file:
// STATUS_OBJECT_NAME_NOT_FOUND; refused by permissions: STATUS_ACCESS_DENIED; another of
// our opens conflicting: STATUS_SHARING_VIOLATION; a disposition other than FILE_OPEN:
// STATUS_INVALID_PARAMETER.
NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                      ULONG shareAccess, ULONG createDisposition, ULONG createOptions, PVOID eaBuffer,
                      ULONG eaLength);

// Reads length bytes at byteOffset (null or FILE_USE_FILE_POINTER_POSITION: at the
// handle's position, which then moves on). Information is the bytes read; fewer than
// asked only at the end of the file; none at or after it: STATUS_END_OF_FILE. Event and
// APC are not supported (must be null): every call completes before it returns.
NTSTATUS ZwReadFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                    PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset,
                    PULONG key);

// Writes length bytes at byteOffset (FILE_WRITE_TO_END_OF_FILE: at the end). A failure
// part way leaves Information at the bytes written before it.
NTSTATUS ZwWriteFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                     PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset,
                     PULONG key);

// FileStandardInformation, FileAlignmentInformation, FilePositionInformation. A buffer
// too small: STATUS_INFO_LENGTH_MISMATCH; another class: STATUS_INVALID_INFO_CLASS.
NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                                ULONG length, FILE_INFORMATION_CLASS fileInformationClass);

// FileEndOfFileInformation (the handle needs write access; a longer file is sparse: the
// new range is not written) and FilePositionInformation.
NTSTATUS ZwSetInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                              ULONG length, FILE_INFORMATION_CLASS fileInformationClass);
