#include "driver/engine/engine.h"

#include <cstring>
#include <limits>

#include "crypto/aes_bulk.h"
#include "crypto/aes_xts.h"
#include "driver/engine/chunk_geometry.h"
#include "formats/layout.h"

namespace {

void Complete(VOLUME_REQUEST& request, NTSTATUS status, uint64_t information) {
    request.IoStatus.Status = status;
    request.IoStatus.Information = information;
}

// Whole sectors at a non-negative offset, far enough from the end of the 64-bit
// range that no stored offset computed from it can wrap. Anything else is refused
// before the engine looks at the volume.
bool RequestRangeValid(const VOLUME_REQUEST& request) {
    if (request.Offset < 0) return false;
    if (request.Offset % kSectorSize != 0 || request.Length % kSectorSize != 0) return false;
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) -
                           kDeviceDataOffset - request.Length;
    return static_cast<uint64_t>(request.Offset) <= limit;
}

// The mount has filled in everything the engine reads.
bool VolumeStateReady(const VOLUME_DEVICE_EXTENSION& device) {
    if (!device.FileHandle || !device.Volume || !device.Buffers) return false;
    const bool keyed = device.Volume->VolumeKind == kVolumeKindStrong
                           ? device.XtsContext != nullptr
                           : device.EncryptContext != nullptr && device.DecryptContext != nullptr;
    if (!keyed) return false;
    if (device.Volume->DeviceBacked != 0) return true;
    return device.ChunkMap != nullptr && device.Volume->ChunkSize != 0;
}

bool IsDeviceBacked(const VOLUME_DEVICE_EXTENSION& device) {
    return device.Volume->DeviceBacked != 0;
}

uint64_t ChunkBytes(const VOLUME_DEVICE_EXTENSION& device) {
    return uint64_t{device.Volume->ChunkSize} * kMiB;
}

// A transfer succeeded only if it moved every byte asked for.
NTSTATUS TransferStatus(const IO_STATUS_BLOCK& io, uint64_t expected) {
    if (!NT_SUCCESS(io.Status)) return io.Status;
    return io.Information == expected ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
}

IO_STATUS_BLOCK ReadStore(BackingStore& store, uint64_t offset, uint8_t* buffer, uint64_t length) {
    return store.ReadAt(static_cast<int64_t>(offset), buffer, static_cast<uint32_t>(length));
}

IO_STATUS_BLOCK WriteStore(BackingStore& store, uint64_t offset, const uint8_t* buffer,
                           uint64_t length) {
    return store.WriteAt(static_cast<int64_t>(offset), buffer, static_cast<uint32_t>(length));
}

// Encrypts a whole request's plaintext into the temporary buffer, as its volume's kind
// wants it: whole sectors under XTS, or 16-byte blocks each on its own.
void EncryptRequest(const PLANNED_TRANSFER& plan, const uint8_t* plain, uint8_t* stored, uint64_t length) {
    if (plan.Xts != nullptr) {
        XtsEncryptSectors(*plan.Xts, plan.FirstSector, plain, stored, length / kSectorSize);
    } else {
        AesEncryptBlocks(*plan.EncryptContext, plain, stored, length / kAesBlockSize);
    }
}

// Fills a piece with Z, the encryption of a zero block, so that decrypting the
// whole request turns unallocated ranges into zero bytes.
void FillWithEncryptedZeros(uint8_t* piece, uint64_t length, const uint8_t (&z)[kAesBlockSize]) {
    for (uint64_t at = 0; at < length; at += kAesBlockSize) {
        std::memcpy(piece + at, z, kAesBlockSize);
    }
}

// Gives every unallocated entry the request touches a new chunk at the end of the
// file: one change of the file length and one write of each map copy for all of
// them. New chunks are numbered in ascending order of volume offset.
NTSTATUS AllocateChunks(VOLUME_DEVICE_EXTENSION& device, const ChunkGeometry& geometry,
                        uint64_t missing) {
    const int64_t newLength = device.FileSize + static_cast<int64_t>(missing * geometry.ChunkBytes);
    const NTSTATUS lengthStatus = device.FileHandle->SetLength(newLength);
    if (!NT_SUCCESS(lengthStatus)) return lengthStatus;

    ScopedBuffer scratchMemory(*device.Buffers, sizeof(CHUNK_MAP));
    if (!scratchMemory) return STATUS_INSUFFICIENT_RESOURCES;
    auto* scratch = reinterpret_cast<CHUNK_MAP*>(scratchMemory.data());
    std::memcpy(scratch, device.ChunkMap.get(), sizeof(CHUNK_MAP));

    // The counter is committed only once the primary copy is on disk, so a
    // failed map write leaves it where it was.
    uint16_t allocated = device.AllocatedChunks;
    for (uint64_t k = 0; k < geometry.Count; ++k) {
        uint16_t& entry = scratch->Entries[geometry.First + k];
        if (entry == 0) entry = ++allocated;
    }
    SealChunkMap(*scratch);

    const auto* mapBytes = reinterpret_cast<const uint8_t*>(scratch);
    const NTSTATUS primaryStatus = TransferStatus(
        WriteStore(*device.FileHandle, kPrimaryMapOffset, mapBytes, sizeof(CHUNK_MAP)),
        sizeof(CHUNK_MAP));
    if (!NT_SUCCESS(primaryStatus)) return primaryStatus;
    // A stale backup is tolerated: the primary copy is current, and the next
    // allocation rewrites both.
    WriteStore(*device.FileHandle, kBackupMapOffset, mapBytes, sizeof(CHUNK_MAP));

    std::memcpy(device.ChunkMap.get(), scratch, sizeof(CHUNK_MAP));
    device.AllocatedChunks = allocated;
    device.FileSize = newLength;
    return STATUS_SUCCESS;
}

// Allocates the entries of a container request that have no chunk yet, if any.
NTSTATUS AllocateMissingChunks(VOLUME_DEVICE_EXTENSION& device, const ChunkGeometry& geometry) {
    uint64_t missing = 0;
    for (uint64_t k = 0; k < geometry.Count; ++k) {
        if (device.ChunkMap->Entries[geometry.First + k] == 0) ++missing;
    }
    return missing > 0 ? AllocateChunks(device, geometry, missing) : STATUS_SUCCESS;
}

// Writes the ciphertext of a container request, allocating chunks first.
NTSTATUS WriteContainerPieces(VOLUME_DEVICE_EXTENSION& device, const ChunkGeometry& geometry,
                              const uint8_t* stored) {
    const NTSTATUS allocationStatus = AllocateMissingChunks(device, geometry);
    if (!NT_SUCCESS(allocationStatus)) return allocationStatus;

    NTSTATUS status = STATUS_SUCCESS;
    for (uint64_t k = 0; k < geometry.Count; ++k) {
        const ChunkPiece piece = GetChunkPiece(geometry, k);
        const uint16_t entry = device.ChunkMap->Entries[piece.MapIndex];
        const IO_STATUS_BLOCK io =
            WriteStore(*device.FileHandle, StoredPieceOffset(geometry, k, entry),
                       stored + piece.BufferOffset, piece.Length);
        const NTSTATUS pieceStatus = TransferStatus(io, piece.Length);
        if (!NT_SUCCESS(pieceStatus) && NT_SUCCESS(status)) status = pieceStatus;
    }
    return status;
}

// What every read and write is checked for before the engine looks at the stored bytes:
// STATUS_SUCCESS, or the status the request fails with. A request of length 0 passes.
NTSTATUS CheckRequest(const VOLUME_DEVICE_EXTENSION& device, const VOLUME_REQUEST& request, bool write) {
    if (!RequestRangeValid(request)) return STATUS_INVALID_PARAMETER;
    if (request.Length == 0) return STATUS_SUCCESS;
    if (!VolumeStateReady(device)) return STATUS_NO_MEDIA_IN_DEVICE;
    if (write) {
        const uint64_t end = static_cast<uint64_t>(request.Offset) + request.Length;
        if (device.Volume->VolumeSize < 0 || end > static_cast<uint64_t>(device.Volume->VolumeSize)) {
            return STATUS_INVALID_PARAMETER;
        }
    }
    if (request.Buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    return STATUS_SUCCESS;
}

// Where each piece of a checked, non-empty request is stored. For a container, false
// when the request reaches beyond the map; a write also stops at the first unallocated
// piece (false, with *unallocated set), since only the device's thread may allocate.
bool PlanPieces(const VOLUME_DEVICE_EXTENSION& device, const VOLUME_REQUEST& request, bool write,
                PLANNED_TRANSFER* plan, bool* unallocated) {
    *unallocated = false;
    plan->Write = write;
    plan->Store = device.FileHandle.get();
    plan->EncryptContext = device.EncryptContext.get();
    plan->DecryptContext = device.DecryptContext.get();
    plan->Xts = device.Volume->VolumeKind == kVolumeKindStrong ? device.XtsContext.get() : nullptr;
    plan->FirstSector = static_cast<uint64_t>(request.Offset) / kSectorSize;
    plan->Pieces.clear();
    if (IsDeviceBacked(device)) {
        plan->Pieces.push_back({0, request.Length, true, kDeviceDataOffset + static_cast<uint64_t>(request.Offset)});
        return true;
    }
    const ChunkGeometry geometry = ComputeChunkGeometry(request.Offset, request.Length, ChunkBytes(device));
    if (!ChunkGeometryWithinMap(geometry)) return false;
    for (uint64_t k = 0; k < geometry.Count; ++k) {
        const ChunkPiece piece = GetChunkPiece(geometry, k);
        const uint16_t entry = device.ChunkMap->Entries[piece.MapIndex];
        if (entry == 0) {
            if (write) {
                *unallocated = true;
                return false;
            }
            plan->Pieces.push_back({piece.BufferOffset, piece.Length, false, 0});
        } else {
            plan->Pieces.push_back({piece.BufferOffset, piece.Length, true, StoredPieceOffset(geometry, k, entry)});
        }
    }
    return true;
}

// A strong volume's read: stored pieces are read and each decrypted under the tweaks of
// its own sectors; unallocated pieces are zero bytes, nothing read and nothing decrypted
// (the encryption of zeros would differ in every sector).
void CarryOutXtsRead(const PLANNED_TRANSFER& plan, uint8_t* stored, VOLUME_REQUEST& request) {
    NTSTATUS status = STATUS_SUCCESS;
    for (const PLANNED_TRANSFER::Piece& piece : plan.Pieces) {
        if (!piece.Stored) continue;
        const NTSTATUS pieceStatus =
            TransferStatus(ReadStore(*plan.Store, piece.StoredOffset, stored + piece.BufferOffset, piece.Length),
                           piece.Length);
        if (!NT_SUCCESS(pieceStatus) && NT_SUCCESS(status)) status = pieceStatus;
    }
    if (!NT_SUCCESS(status)) return Complete(request, status, 0);
    auto* plain = static_cast<uint8_t*>(request.Buffer);
    for (const PLANNED_TRANSFER::Piece& piece : plan.Pieces) {
        if (piece.Stored) {
            XtsDecryptSectors(*plan.Xts, plan.FirstSector + piece.BufferOffset / kSectorSize,
                              stored + piece.BufferOffset, plain + piece.BufferOffset, piece.Length / kSectorSize);
        } else {
            std::memset(plain + piece.BufferOffset, 0, piece.Length);
        }
    }
    Complete(request, STATUS_SUCCESS, request.Length);
}

}  // namespace

bool PlanTransfer(const VOLUME_DEVICE_EXTENSION& device, const VOLUME_REQUEST& request, bool write,
                  PLANNED_TRANSFER* plan) {
    if (request.Length == 0 || CheckRequest(device, request, write) != STATUS_SUCCESS) return false;
    bool unallocated = false;
    return PlanPieces(device, request, write, plan, &unallocated);
}

NTSTATUS AllocateForWrite(VOLUME_DEVICE_EXTENSION& device, const VOLUME_REQUEST& request) {
    if (const NTSTATUS status = CheckRequest(device, request, true); !NT_SUCCESS(status)) return status;
    if (request.Length == 0 || IsDeviceBacked(device)) return STATUS_SUCCESS;
    const ChunkGeometry geometry = ComputeChunkGeometry(request.Offset, request.Length, ChunkBytes(device));
    if (!ChunkGeometryWithinMap(geometry)) return STATUS_INVALID_PARAMETER;
    return AllocateMissingChunks(device, geometry);
}

void CarryOutTransfer(const PLANNED_TRANSFER& plan, BufferAllocator& buffers, VOLUME_REQUEST& request) {
    ScopedBuffer stored(buffers, request.Length);
    if (!stored) return Complete(request, STATUS_INSUFFICIENT_RESOURCES, 0);

    // The first failed piece decides the request; later pieces are still served.
    NTSTATUS status = STATUS_SUCCESS;
    auto noteFailure = [&](NTSTATUS pieceStatus) {
        if (!NT_SUCCESS(pieceStatus) && NT_SUCCESS(status)) status = pieceStatus;
    };

    if (plan.Write) {
        // Encrypted into the temporary buffer: the caller's buffer is only read.
        EncryptRequest(plan, static_cast<const uint8_t*>(request.Buffer), stored.data(), request.Length);
        for (const PLANNED_TRANSFER::Piece& piece : plan.Pieces) {
            const IO_STATUS_BLOCK io =
                WriteStore(*plan.Store, piece.StoredOffset, stored.data() + piece.BufferOffset, piece.Length);
            noteFailure(TransferStatus(io, piece.Length));
        }
        return Complete(request, status, NT_SUCCESS(status) ? request.Length : 0);
    }

    if (plan.Xts != nullptr) return CarryOutXtsRead(plan, stored.data(), request);

    uint8_t z[kAesBlockSize] = {};
    bool zComputed = false;
    for (const PLANNED_TRANSFER::Piece& piece : plan.Pieces) {
        if (!piece.Stored) {
            // Z, the encryption of a zero block: decrypting the whole request turns
            // unallocated ranges into zero bytes. Computed once per request.
            if (!zComputed) {
                const uint8_t zeroBlock[kAesBlockSize] = {};
                AesEncryptBlocks(*plan.EncryptContext, zeroBlock, z, 1);
                zComputed = true;
            }
            FillWithEncryptedZeros(stored.data() + piece.BufferOffset, piece.Length, z);
            continue;
        }
        const IO_STATUS_BLOCK io = ReadStore(*plan.Store, piece.StoredOffset, stored.data() + piece.BufferOffset, piece.Length);
        noteFailure(TransferStatus(io, piece.Length));
    }
    // Nothing is delivered from a failed read.
    if (!NT_SUCCESS(status)) return Complete(request, status, 0);
    AesDecryptBlocks(*plan.DecryptContext, stored.data(), static_cast<uint8_t*>(request.Buffer),
                     request.Length / kAesBlockSize);
    Complete(request, STATUS_SUCCESS, request.Length);
}

void ReadVolume(VOLUME_DEVICE_EXTENSION& device, VOLUME_REQUEST& request) {
    if (const NTSTATUS status = CheckRequest(device, request, false); !NT_SUCCESS(status)) {
        return Complete(request, status, 0);
    }
    if (request.Length == 0) return Complete(request, STATUS_SUCCESS, 0);
    PLANNED_TRANSFER plan;
    bool unallocated = false;
    if (!PlanPieces(device, request, false, &plan, &unallocated)) {
        return Complete(request, STATUS_INVALID_PARAMETER, 0);
    }
    CarryOutTransfer(plan, *device.Buffers, request);
}

void WriteVolume(VOLUME_DEVICE_EXTENSION& device, VOLUME_REQUEST& request) {
    if (const NTSTATUS status = CheckRequest(device, request, true); !NT_SUCCESS(status)) {
        return Complete(request, status, 0);
    }
    if (request.Length == 0) return Complete(request, STATUS_SUCCESS, 0);
    PLANNED_TRANSFER plan;
    bool unallocated = false;
    if (PlanPieces(device, request, true, &plan, &unallocated)) {
        return CarryOutTransfer(plan, *device.Buffers, request);
    }
    if (!unallocated) return Complete(request, STATUS_INVALID_PARAMETER, 0);

    // A container write that allocates: the temporary buffer first, so that a lack of
    // memory changes nothing; then the chunks, then the pieces.
    ScopedBuffer stored(*device.Buffers, request.Length);
    if (!stored) return Complete(request, STATUS_INSUFFICIENT_RESOURCES, 0);
    const ChunkGeometry geometry = ComputeChunkGeometry(request.Offset, request.Length, ChunkBytes(device));
    EncryptRequest(plan, static_cast<const uint8_t*>(request.Buffer), stored.data(), request.Length);
    const NTSTATUS status = WriteContainerPieces(device, geometry, stored.data());
    Complete(request, status, NT_SUCCESS(status) ? request.Length : 0);
}
