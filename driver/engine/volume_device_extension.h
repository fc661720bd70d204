// The record every device of the driver carries: what is mounted on it and the
// state the read/write engine works on.
#pragma once

#include <cstdint>
#include <memory>

#include "crypto/aes.h"
#include "driver/engine/backing_store.h"
#include "driver/engine/buffer_allocator.h"
#include "driver/engine/pooled_buffer_allocator.h"
#include "driver/engine/wiping_pointer.h"
#include "formats/chunk_map.h"
#include "formats/mount_request.h"

struct VOLUME_DEVICE_EXTENSION {
    uint8_t ReadOnly = 0;      // 1 for read-only devices, or once a writable open was refused
    uint8_t MediaPresent = 0;  // 1 while a backing store is mounted
    std::unique_ptr<BackingStore> FileHandle;
    WipingPointer<OPEN_VOLUME_INFORMATION> Volume;  // the mounted description; holds the key
    uint16_t DeviceNumber = 0;
    std::unique_ptr<CHUNK_MAP> ChunkMap;  // containers only
    uint16_t AllocatedChunks = 0;         // non-zero map entries
    int64_t FileSize = 0;                 // container file length
    WipingPointer<AES_CONTEXT> EncryptContext;
    WipingPointer<AES_CONTEXT> DecryptContext;
    // The device layer adds its queue and thread fields here (TerminateThread,
    // SecurityContext, RequestList, RequestLock, RequestEvent, ThreadObject).

    // Temporary buffers of this device's requests; only its thread uses them.
    std::unique_ptr<BufferAllocator> Buffers = std::make_unique<PooledBufferAllocator>();
};
