/*
 * Carries out the engine's positioned reads, writes and length changes as synchronous Zw calls on
 * the one handle it owns. Reads and writes report through the IO_STATUS_BLOCK, with short
 * transfers turned into errors. The two length calls return the Zw status.
 */
#include "driver/kernel/handle_backing_store.h"

// The handle is closed exactly once, since copying is deleted.
HandleBackingStore::~HandleBackingStore() { ZwClose(handle_); }

IO_STATUS_BLOCK HandleBackingStore::ReadAt(int64_t offset, void* buffer, uint32_t length) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    IO_STATUS_BLOCK io{};
    // The outcome is taken from io, whose Information counts the bytes moved.
    ZwReadFile(handle_, nullptr, nullptr, nullptr, &io, buffer, length, &at, nullptr);
    // Reading 4096 bytes at offset 8192 from a 10240-byte file moves 2048: the status becomes
    // STATUS_END_OF_FILE and Information stays 2048.
    if (NT_SUCCESS(io.Status) && io.Information < length) io.Status = STATUS_END_OF_FILE;
    return io;
}

IO_STATUS_BLOCK HandleBackingStore::WriteAt(int64_t offset, const void* buffer, uint32_t length) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    IO_STATUS_BLOCK io{};
    // The buffer is only read; the call's signature is shared with reading.
    ZwWriteFile(handle_, nullptr, nullptr, nullptr, &io, const_cast<void*>(buffer), length, &at, nullptr);
    // Unlike a short read, a short write counts as a device error; Information still gives the
    // bytes written.
    if (NT_SUCCESS(io.Status) && io.Information < length) io.Status = STATUS_IO_DEVICE_ERROR;
    return io;
}

NTSTATUS HandleBackingStore::SetLength(int64_t length) {
    FILE_END_OF_FILE_INFORMATION endOfFile;
    endOfFile.EndOfFile.QuadPart = length;
    IO_STATUS_BLOCK io{};
    // Moves the end of file, which grows or truncates the file.
    return ZwSetInformationFile(handle_, &io, &endOfFile, sizeof(endOfFile), FileEndOfFileInformation);
}

NTSTATUS HandleBackingStore::QueryLength(int64_t* length) {
    FILE_STANDARD_INFORMATION standard{};
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = ZwQueryInformationFile(handle_, &io, &standard, sizeof(standard), FileStandardInformation);
    // On failure *length is left as it was.
    if (NT_SUCCESS(status)) *length = standard.EndOfFile.QuadPart;
    return status;
}
