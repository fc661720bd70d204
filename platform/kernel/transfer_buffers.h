// Memory for unbuffered transfers to and from disk files.
//
// An unbuffered transfer hands the disk the buffer's own pages. A megabyte of
// scattered 4 KiB pages is 256 segments, more than a virtio disk takes in one request
// (254), so the block layer splits every 1 MiB transfer into a large request and a
// tiny one, and the disk serves twice as many. Buffers of 1 MiB and more therefore
// live in transparent huge pages where the system grants them: 2 MiB aligned, whole
// huge pages, marked MADV_HUGEPAGE. Smaller buffers are page-aligned heap memory.
#pragma once

#include <cstddef>

namespace kernel {

inline constexpr size_t kTransferPageSize = 4096;
inline constexpr size_t kHugePageSize = 2 * 1024 * 1024;
// From this length on a transfer buffer is made of huge pages.
inline constexpr size_t kHugeTransferLength = 1024 * 1024;

// The bytes a buffer for length bytes takes: whole pages, or whole huge pages from
// kHugeTransferLength on. 0 when length is too large to round up.
size_t TransferBufferCapacity(size_t length);

// A page-aligned buffer of capacity bytes (a value TransferBufferCapacity gave),
// or nullptr when there is no memory.
void* AllocateTransferBuffer(size_t capacity);
// Gives back a buffer with the capacity it was allocated with.
void FreeTransferBuffer(void* buffer, size_t capacity);

}  // namespace kernel
