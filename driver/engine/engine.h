// The read/write engine: one read or write request on a mounted volume. It finds
// where the volume bytes are stored, moves them between the caller's buffer and
// the backing store, decrypts or encrypts them (a compatible volume each 16-byte block
// on its own, AES-256 under the volume key; a strong volume each 512-byte sector with
// AES-256-XTS, the tweak its sector number in the volume) and, in a container, allocates chunks on first
// write and keeps both copies of the chunk map current.
//
// ReadVolume, WriteVolume, AllocateForWrite and PlanTransfer run only in the device's
// thread, one request at a time, on the state the mount prepared (FileHandle, Volume,
// ChunkMap, AllocatedChunks, FileSize and the two AES contexts); CarryOutTransfer may run
// anywhere, as it reads none of that state but the store and the key schedules. Each
// leaves a status and a byte count in request.IoStatus and completes nothing itself.
#pragma once

#include <vector>

#include "driver/engine/volume_device_extension.h"
#include "driver/engine/volume_request.h"

void ReadVolume(VOLUME_DEVICE_EXTENSION& device, VOLUME_REQUEST& request);
void WriteVolume(VOLUME_DEVICE_EXTENSION& device, VOLUME_REQUEST& request);

// A read, or a write into chunks already allocated, split in two: PlanTransfer looks up
// where every piece is stored, on the device's thread; CarryOutTransfer then moves and
// transforms the bytes without reading or changing the volume's state, so it may run on
// another thread while the device's thread goes on. Together they do what ReadVolume or
// WriteVolume does for the same request, byte for byte.
struct PLANNED_TRANSFER {
    struct Piece {
        uint64_t BufferOffset = 0;  // into the request's buffer
        uint64_t Length = 0;
        bool Stored = false;        // false: an unallocated range, read as zero bytes
        uint64_t StoredOffset = 0;  // in the backing store
    };
    bool Write = false;
    BackingStore* Store = nullptr;
    const AES_CONTEXT* EncryptContext = nullptr;
    const AES_CONTEXT* DecryptContext = nullptr;
    const XTS_CONTEXT* Xts = nullptr;  // a strong volume: sectors under XTS instead
    uint64_t FirstSector = 0;          // the volume sector at the request's offset
    std::vector<Piece> Pieces;
};

// True with a plan when the request is well formed for the mounted volume and changes
// nothing in its state (no chunk to allocate). False for everything else, which
// ReadVolume or WriteVolume serves (and fails) on the device's thread. The plan stays
// valid while the volume stays mounted: allocated map entries never change.
bool PlanTransfer(const VOLUME_DEVICE_EXTENSION& device, const VOLUME_REQUEST& request, bool write,
                  PLANNED_TRANSFER* plan);

// Gives a write into a container every chunk it reaches that has none yet, exactly as
// WriteVolume does before it writes the pieces (new file length, both map copies), so
// that the write can then be planned and carried out like a rewrite. STATUS_SUCCESS, or
// the status the write fails with, with nothing changed. Device's thread only.
NTSTATUS AllocateForWrite(VOLUME_DEVICE_EXTENSION& device, const VOLUME_REQUEST& request);

// Carries out a plan for the request it was made for, with temporary memory from buffers.
// Leaves the status and the byte count in request.IoStatus, as ReadVolume and WriteVolume do.
void CarryOutTransfer(const PLANNED_TRANSFER& plan, BufferAllocator& buffers, VOLUME_REQUEST& request);
