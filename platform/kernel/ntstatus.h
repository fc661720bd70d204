// NTSTATUS values and the status block every request carries. The values are the
// interface between the driver and its callers and must not change.
#pragma once

#include <cstdint>

using NTSTATUS = int32_t;

constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }
// Success and informational values (severity 0 or 1).
constexpr bool NT_SUCCESS_OR_INFORMATION(NTSTATUS status) {
    return (static_cast<uint32_t>(status) >> 30) <= 1;
}

// Error values (severity 3); warnings such as STATUS_BUFFER_OVERFLOW are not errors.
constexpr bool NT_ERROR(NTSTATUS status) { return (static_cast<uint32_t>(status) >> 30) == 3; }

constexpr NTSTATUS MakeStatus(uint32_t value) { return static_cast<NTSTATUS>(value); }

inline constexpr NTSTATUS STATUS_SUCCESS = MakeStatus(0x00000000);
inline constexpr NTSTATUS STATUS_WAIT_0 = MakeStatus(0x00000000);
inline constexpr NTSTATUS STATUS_TIMEOUT = MakeStatus(0x00000102);
inline constexpr NTSTATUS STATUS_PENDING = MakeStatus(0x00000103);
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = MakeStatus(0x80000005);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = MakeStatus(0xC0000001);
inline constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = MakeStatus(0xC0000003);
inline constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = MakeStatus(0xC0000004);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = MakeStatus(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = MakeStatus(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = MakeStatus(0xC000000E);
inline constexpr NTSTATUS STATUS_NO_SUCH_FILE = MakeStatus(0xC000000F);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = MakeStatus(0xC0000010);
inline constexpr NTSTATUS STATUS_END_OF_FILE = MakeStatus(0xC0000011);
inline constexpr NTSTATUS STATUS_NO_MEDIA_IN_DEVICE = MakeStatus(0xC0000013);
inline constexpr NTSTATUS STATUS_NONEXISTENT_SECTOR = MakeStatus(0xC0000015);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = MakeStatus(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = MakeStatus(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = MakeStatus(0xC0000024);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = MakeStatus(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = MakeStatus(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = MakeStatus(0xC0000035);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = MakeStatus(0xC000003A);
inline constexpr NTSTATUS STATUS_SHARING_VIOLATION = MakeStatus(0xC0000043);
inline constexpr NTSTATUS STATUS_DISK_FULL = MakeStatus(0xC000007F);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = MakeStatus(0xC000009A);
inline constexpr NTSTATUS STATUS_MEDIA_WRITE_PROTECTED = MakeStatus(0xC00000A2);
inline constexpr NTSTATUS STATUS_BAD_IMPERSONATION_LEVEL = MakeStatus(0xC00000A5);
inline constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY = MakeStatus(0xC00000BA);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = MakeStatus(0xC00000BB);
inline constexpr NTSTATUS STATUS_FILE_CORRUPT_ERROR = MakeStatus(0xC0000102);
inline constexpr NTSTATUS STATUS_NOT_A_DIRECTORY = MakeStatus(0xC0000103);
inline constexpr NTSTATUS STATUS_FILE_TOO_LARGE = MakeStatus(0xC0000904);
inline constexpr NTSTATUS STATUS_TOO_MANY_OPENED_FILES = MakeStatus(0xC000011F);
inline constexpr NTSTATUS STATUS_NO_MEDIA = MakeStatus(0xC0000178);
inline constexpr NTSTATUS STATUS_DRIVER_INTERNAL_ERROR = MakeStatus(0xC0000183);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = MakeStatus(0xC0000184);
inline constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = MakeStatus(0xC0000185);
inline constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = MakeStatus(0xC0000206);
inline constexpr NTSTATUS STATUS_IMAGE_CHECKSUM_MISMATCH = MakeStatus(0xC0000221);

// What a request comes back with: its status and its byte count.
struct IO_STATUS_BLOCK {
    NTSTATUS Status = STATUS_SUCCESS;
    uint64_t Information = 0;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

// The one place where POSIX error numbers become NTSTATUS values.
NTSTATUS NtStatusFromErrno(int error);

// The symbolic name of a status ("STATUS_ACCESS_DENIED"), or its value in hex.
const char* NtStatusName(NTSTATUS status);
