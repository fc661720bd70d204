// The record every device of the driver carries: what is mounted on it and the
// state the read/write engine works on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "crypto/aes.h"
#include "crypto/aes_xts.h"
#include "driver/engine/backing_store.h"
#include "driver/engine/buffer_allocator.h"
#include "driver/engine/pooled_buffer_allocator.h"
#include "crypto/secure_memory.h"
#include "formats/chunk_map.h"
#include "formats/mount_request.h"
#include "platform/kernel/events.h"
#include "platform/kernel/lists.h"
#include "platform/kernel/spin_lock.h"

struct SECURITY_CLIENT_CONTEXT;
class KTHREAD;

struct VOLUME_DEVICE_EXTENSION {
    uint8_t ReadOnly = 0;      // 1 for read-only devices, or once a writable open was refused
    uint8_t MediaPresent = 0;  // 1 while a backing store is mounted
    std::unique_ptr<BackingStore> FileHandle;
    SecurePointer<OPEN_VOLUME_INFORMATION> Volume;  // the mounted description; holds the key
    uint16_t DeviceNumber = 0;
    std::unique_ptr<CHUNK_MAP> ChunkMap;  // containers only
    uint16_t AllocatedChunks = 0;         // non-zero map entries
    int64_t FileSize = 0;                 // container file length
    SecurePointer<AES_CONTEXT> EncryptContext;
    SecurePointer<AES_CONTEXT> DecryptContext;
    // A strong volume's AES-256-XTS schedules, in place of the two contexts above.
    SecurePointer<XTS_CONTEXT> XtsContext;
    // Counts the device's mounts. A file opened on the device carries the count of the
    // mount it was opened on, and its reads and writes reach that mount only.
    uint64_t MountGeneration = 0;
    // What the activity query answers (volume_activity.h). The interrupt times of the
    // last read or write that arrived (stamped by the dispatcher, in the caller's thread,
    // whichever door the request came through) and of the mount, and the login user of
    // whoever sent the mount request. MountTime and MountedForLoginUid are set by the
    // thread before a mount makes MediaPresent 1 and are read only while it is.
    std::unique_ptr<std::atomic<uint64_t>> LastRequestTime = std::make_unique<std::atomic<uint64_t>>(0);
    uint64_t MountTime = 0;
    uint32_t MountedForLoginUid = 0xFFFFFFFFu;
    // The device layer: the queue and the thread that serves it. The lock and the
    // event are held by pointer so that the record stays movable for the engine's
    // tests; a live device's record is never moved.
    //
    // Lock order. A device has three locks: RequestLock (its queue), MountLock (its mount
    // state) and the lock of its transfer workers (ConcurrentTransfers, which its thread
    // owns). They are never held together: the dispatch routines read the mount state
    // under MountLock and let it go before they queue under RequestLock; the thread takes
    // each on its own, and waits for the workers (WaitForAll) before it takes MountLock to
    // mount or unmount; the workers run their jobs without their lock. A change that takes
    // one of them under another writes the order here first. From outside, the FUSE
    // door's disks (driver/nimbrel/device_doors.h) take MountLock, through the standard
    // controls, while they hold their driverLock_: that one first.
    uint8_t TerminateThread = 0;  // 1 asks the thread to end; read and written atomically
    SECURITY_CLIENT_CONTEXT* SecurityContext = nullptr;  // captured with the last mount request
    LIST_ENTRY RequestList{};  // pending reads, writes and private controls, oldest first
    std::unique_ptr<KSPIN_LOCK> RequestLock = std::make_unique<KSPIN_LOCK>();  // guards RequestList
    std::unique_ptr<KEVENT> RequestEvent = std::make_unique<KEVENT>();  // wakes the thread
    KTHREAD* ThreadObject = nullptr;  // referenced: the device's system thread
    // Held shared by the dispatch routines while they read the mount state (MediaPresent,
    // ReadOnly, Volume), exclusively by the thread while it changes it.
    std::unique_ptr<std::shared_mutex> MountLock = std::make_unique<std::shared_mutex>();

    // Temporary buffers of this device's requests; only its thread uses them.
    std::unique_ptr<BufferAllocator> Buffers = std::make_unique<PooledBufferAllocator>();
};
