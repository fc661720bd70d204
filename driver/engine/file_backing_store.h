// A backing store on a Linux file or block device, opened write-through and, where
// the file system allows, unbuffered (O_DIRECT | O_DSYNC): what the engine writes
// is on the disk when the call returns.
//
// Unbuffered transfers need sector-aligned offsets, lengths and memory. The
// engine's are aligned to 512 bytes, which a disk with 4096-byte sectors refuses;
// such a transfer is retried through a second, buffered (still O_DSYNC)
// descriptor of the same file. A file system that refuses O_DIRECT altogether
// (tmpfs on older kernels) gets only the buffered descriptor.
#pragma once

#include <memory>
#include <string>

#include "driver/engine/backing_store.h"
#include "platform/posix/unique_fd.h"

class FileBackingStore final : public BackingStore {
public:
    // Opens an existing regular file or block device. Both descriptors are opened
    // here, with the identity of the caller, never later on.
    static NTSTATUS Open(const std::string& path, bool writable,
                         std::unique_ptr<FileBackingStore>* store);

    IO_STATUS_BLOCK ReadAt(int64_t offset, void* buffer, uint32_t length) override;
    IO_STATUS_BLOCK WriteAt(int64_t offset, const void* buffer, uint32_t length) override;
    NTSTATUS SetLength(int64_t length) override;
    NTSTATUS QueryLength(int64_t* length) override;

    bool Writable() const { return writable_; }
    bool UsesDirectIo() const { return static_cast<bool>(direct_); }

private:
    FileBackingStore(UniqueFd direct, UniqueFd buffered, bool writable);

    // Moves length bytes between buffer and the file, looping over short transfers
    // and interruptions. Information is the number of bytes moved.
    IO_STATUS_BLOCK Transfer(bool write, int64_t offset, uint8_t* buffer, uint32_t length);

    UniqueFd direct_;    // O_DIRECT | O_DSYNC; not open where the file system refuses O_DIRECT
    UniqueFd buffered_;  // O_DSYNC
    bool writable_;
};
