// The backing store of a volume as the engine sees it: a container file or a
// partition, read and written at 64-bit byte offsets. The driver host wraps its
// kernel file handle in this interface; FileBackingStore opens a Linux file
// directly; MemoryBackingStore serves tests and benchmarks.
#pragma once

#include <cstdint>

#include "platform/kernel/ntstatus.h"

class BackingStore {
public:
    virtual ~BackingStore() = default;

    // A success moves all length bytes and reports length in Information; anything
    // less is an error status (reading past the end of the store included).
    virtual IO_STATUS_BLOCK ReadAt(int64_t offset, void* buffer, uint32_t length) = 0;
    virtual IO_STATUS_BLOCK WriteAt(int64_t offset, const void* buffer, uint32_t length) = 0;
    // Moves the end of file; never writes the new range (the file stays sparse).
    virtual NTSTATUS SetLength(int64_t length) = 0;
    virtual NTSTATUS QueryLength(int64_t* length) = 0;
};
