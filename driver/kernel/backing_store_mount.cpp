#include "driver/kernel/backing_store_mount.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "crypto/aes_xts.h"
#include "crypto/secure_memory.h"
#include "crypto/secure_zero.h"
#include "driver/kernel/handle_backing_store.h"
#include "driver/kernel/mount_manager.h"
#include "driver/kernel/volume_devices.h"
#include "formats/layout.h"
#include "formats/mount_checks.h"
#include "formats/text_field.h"

namespace {

constexpr ACCESS_MASK kReadWriteAccess = GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE | FILE_EXECUTE;  // 0xC0100020
constexpr ACCESS_MASK kReadAccess = GENERIC_READ | SYNCHRONIZE;                                      // 0x80100000
constexpr ULONG kStoreAttributes = FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NORMAL;                    // 0x84
constexpr ULONG kStoreOptions = FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT |
                                FILE_NO_INTERMEDIATE_BUFFERING | FILE_WRITE_THROUGH;  // 0x6A
constexpr ULONG kReadOnlyRetryOptions =
    FILE_SYNCHRONOUS_IO_NONALERT | FILE_NO_INTERMEDIATE_BUFFERING | FILE_WRITE_THROUGH;  // 0x2A
// Another refusal of a writable open, handled as access denied so that the read-only
// retry covers it too.
constexpr NTSTATUS kRefusalTreatedAsAccessDenied = MakeStatus(0xC000001B);
constexpr uint32_t kKeyLength = 32;

// The whole key of a strong volume while its schedules are made.
struct MASTER_KEY_BYTES {
    uint8_t Bytes[kXtsKeySize];
};

// Opens the store for reading and writing, or only for reading on a read-only device.
// A writable open refused for its rights is tried once more for reading; if that works
// the device is read-only from then on.
NTSTATUS OpenStore(VOLUME_DEVICE_EXTENSION& record, const OPEN_VOLUME_INFORMATION& volume,
                   std::unique_ptr<HandleBackingStore>* store) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, LoadTextField(volume.BackingPath), OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    const bool readOnly = record.ReadOnly != 0;
    HANDLE handle = nullptr;
    IO_STATUS_BLOCK io{};
    NTSTATUS status =
        ZwCreateFile(&handle, readOnly ? kReadAccess : kReadWriteAccess, &attributes, &io, nullptr, kStoreAttributes,
                     readOnly ? FILE_SHARE_READ : 0, FILE_OPEN, kStoreOptions, nullptr, 0);
    if (status == kRefusalTreatedAsAccessDenied) status = STATUS_ACCESS_DENIED;
    if (status == STATUS_ACCESS_DENIED) {
        status = ZwCreateFile(&handle, kReadAccess, &attributes, &io, nullptr, kStoreAttributes, 0, FILE_OPEN,
                              kReadOnlyRetryOptions, nullptr, 0);
        if (NT_SUCCESS(status)) {
            std::unique_lock lock(*record.MountLock);
            record.ReadOnly = 1;
        }
    }
    if (!NT_SUCCESS(status)) return status;

    store->reset(new (std::nothrow) HandleBackingStore(handle));
    if (!*store) {
        ZwClose(handle);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

NTSTATUS ReadMapCopy(BackingStore& store, uint64_t offset, CHUNK_MAP* map) {
    return store.ReadAt(static_cast<int64_t>(offset), map, sizeof(CHUNK_MAP)).Status;
}

struct ContainerState {
    int64_t fileSize = 0;
    std::unique_ptr<CHUNK_MAP> map;
    uint16_t allocatedChunks = 0;
};

// The backup copy is rewritten from a usable primary that holds chunks when it differs:
// it lags behind after a host was killed between the two map writes of an allocation,
// and would otherwise stay behind until the next allocation. Until the first chunk is
// allocated the backup keeps its fill. A failed write changes nothing: the primary is
// current.
void BringBackupUpToDate(BackingStore& store, const CHUNK_MAP& primary, const CHUNK_MAP& backup,
                         bool writable) {
    if (!writable || CountAllocatedChunks(primary) == 0) return;
    if (std::memcmp(&primary, &backup, sizeof(CHUNK_MAP)) == 0) return;
    store.WriteAt(static_cast<int64_t>(kBackupMapOffset), &primary, sizeof(CHUNK_MAP));
}

// A container's length and its chunk map: the primary copy when it is usable, else the
// backup. A copy is usable when its checksum matches and its chunk numbers are 1 to A,
// each once.
NTSTATUS LoadContainer(BackingStore& store, uint8_t chunkSize, bool writable, ContainerState* container) {
    NTSTATUS status = store.QueryLength(&container->fileSize);
    if (!NT_SUCCESS(status)) return status;
    if (container->fileSize < static_cast<int64_t>(kContainerHeaderSize)) return STATUS_BUFFER_TOO_SMALL;

    container->map.reset(new (std::nothrow) CHUNK_MAP);
    std::unique_ptr<CHUNK_MAP> backup(new (std::nothrow) CHUNK_MAP);
    if (!container->map || !backup) return STATUS_INSUFFICIENT_RESOURCES;
    CHUNK_MAP& primary = *container->map;
    status = ReadMapCopy(store, kPrimaryMapOffset, &primary);
    if (!NT_SUCCESS(status)) return status;
    const bool primaryUsable = ChunkMapUsable(primary);
    // The backup is needed only when the primary cannot be used, so only then does a
    // failed read of it fail the mount.
    const NTSTATUS backupStatus = ReadMapCopy(store, kBackupMapOffset, backup.get());
    if (primaryUsable) {
        if (NT_SUCCESS(backupStatus)) BringBackupUpToDate(store, primary, *backup, writable);
    } else {
        if (!NT_SUCCESS(backupStatus)) return backupStatus;
        if (!ChunkMapUsable(*backup)) {
            const bool checksumsBad = !ChunkMapChecksumValid(primary) && !ChunkMapChecksumValid(*backup);
            return MountFaultStatus(checksumsBad ? MountFault::ChunkMapsDamaged : MountFault::ChunkMapInconsistent);
        }
        primary = *backup;  // for this mount only: the primary on disk stays as it is
    }
    container->allocatedChunks = CountAllocatedChunks(primary);

    const uint64_t needed = uint64_t{chunkSize} * container->allocatedChunks * kMiB + kContainerHeaderSize;
    if (static_cast<uint64_t>(container->fileSize) < needed) return STATUS_BUFFER_TOO_SMALL;
    return STATUS_SUCCESS;
}

// A device-backed volume must fit in its partition after the header.
NTSTATUS CheckDeviceLength(BackingStore& store, int64_t volumeSize) {
    int64_t length = 0;
    const NTSTATUS status = store.QueryLength(&length);
    if (!NT_SUCCESS(status)) return status;
    return MountFaultStatus(CheckDeviceVolumeSize(volumeSize, static_cast<uint64_t>(length)));
}

}  // namespace

NTSTATUS OpenBackingStore(PDEVICE_OBJECT device, PIRP irp) {
    VOLUME_DEVICE_EXTENSION& record = *DeviceRecord(device);

    // The driver's own copy of the description. The key is wiped from the request's
    // buffer at once: from here on the copy is its only holder.
    auto* sent = reinterpret_cast<MOUNT_REQUEST*>(irp->AssociatedIrp.SystemBuffer);
    SecurePointer<OPEN_VOLUME_INFORMATION> volume = MakeSecure<OPEN_VOLUME_INFORMATION>();
    if (!volume) return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(volume.get(), &sent->Volume, sizeof(OPEN_VOLUME_INFORMATION));
    SecureZero(sent->Volume.Key);
    if (const MountFault fault = CheckMountDescription(*volume); fault != MountFault::None) {
        return MountFaultStatus(fault);
    }
    // A strong volume: the whole 64-byte key (the dispatcher has checked that the request
    // is long enough to hold its second half) goes straight into the XTS schedules.
    SecurePointer<XTS_CONTEXT> xts;
    if (volume->VolumeKind == kVolumeKindStrong) {
        auto* strong = reinterpret_cast<STRONG_MOUNT_REQUEST*>(irp->AssociatedIrp.SystemBuffer);
        const SecurePointer<MASTER_KEY_BYTES> key = MakeSecure<MASTER_KEY_BYTES>();
        xts = MakeSecure<XTS_CONTEXT>();
        if (!key || !xts) {
            SecureZero(strong->KeyTail);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::memcpy(key->Bytes, volume->Key, 32);
        std::memcpy(key->Bytes + 32, strong->KeyTail, 32);
        SecureZero(strong->KeyTail);
        if (XtsSetKey(key->Bytes, xts.get()) != 0) return STATUS_INVALID_PARAMETER;
    }

    std::unique_ptr<HandleBackingStore> store;
    NTSTATUS status = OpenStore(record, *volume, &store);
    if (!NT_SUCCESS(status)) return status;

    FILE_ALIGNMENT_INFORMATION alignment{};
    IO_STATUS_BLOCK io{};
    if (NT_SUCCESS(
            ZwQueryInformationFile(store->Handle(), &io, &alignment, sizeof(alignment), FileAlignmentInformation))) {
        device->AlignmentRequirement = alignment.AlignmentRequirement;
    }
    if (record.ReadOnly) {
        device->Characteristics |= FILE_READ_ONLY_DEVICE;
    } else {
        device->Characteristics &= ~FILE_READ_ONLY_DEVICE;
    }

    ContainerState container;
    status = volume->DeviceBacked == 0 ? LoadContainer(*store, volume->ChunkSize, !record.ReadOnly, &container)
                                       : CheckDeviceLength(*store, volume->VolumeSize);
    if (!NT_SUCCESS(status)) return status;

    // A compatible volume's block schedules; a strong volume has its XTS schedules.
    SecurePointer<AES_CONTEXT> encrypt, decrypt;
    if (!xts) {
        encrypt = MakeSecure<AES_CONTEXT>();
        decrypt = MakeSecure<AES_CONTEXT>();
        if (!encrypt || !decrypt) return STATUS_INSUFFICIENT_RESOURCES;
        AesSetEncryptKey(volume->Key, kKeyLength, encrypt.get());
        AesSetDecryptKey(volume->Key, kKeyLength, decrypt.get());
    }

    volume->ReadOnly = record.ReadOnly;
    std::unique_lock lock(*record.MountLock);
    record.Volume = std::move(volume);
    record.FileHandle = std::move(store);
    record.ChunkMap = std::move(container.map);
    record.AllocatedChunks = container.allocatedChunks;
    record.FileSize = container.fileSize;
    record.EncryptContext = std::move(encrypt);
    record.DecryptContext = std::move(decrypt);
    record.XtsContext = std::move(xts);
    record.MediaPresent = 1;
    ++record.MountGeneration;
    return STATUS_SUCCESS;
}

NTSTATUS CloseBackingStore(PDEVICE_OBJECT device) {
    VOLUME_DEVICE_EXTENSION& record = *DeviceRecord(device);
    if (!record.MediaPresent) return STATUS_SUCCESS;
    // Its answer is of no use here: an old mount point may stay behind.
    RemoveVolumeLink(record.DeviceNumber);

    // Taken out under the lock, so the dispatch routines never see half a volume, and
    // let go of after it: the contexts and the copy are wiped, the handle is closed.
    SecurePointer<AES_CONTEXT> encrypt, decrypt;
    SecurePointer<XTS_CONTEXT> xts;
    std::unique_ptr<CHUNK_MAP> map;
    SecurePointer<OPEN_VOLUME_INFORMATION> volume;
    std::unique_ptr<BackingStore> store;
    {
        std::unique_lock lock(*record.MountLock);
        record.MediaPresent = 0;
        encrypt = std::move(record.EncryptContext);
        decrypt = std::move(record.DecryptContext);
        xts = std::move(record.XtsContext);
        map = std::move(record.ChunkMap);
        volume = std::move(record.Volume);
        store = std::move(record.FileHandle);
        record.AllocatedChunks = 0;
        record.FileSize = 0;
    }
    encrypt.reset();
    decrypt.reset();
    xts.reset();
    map.reset();
    volume.reset();
    store.reset();
    return STATUS_SUCCESS;
}
