#include "driver/kernel/backing_store_mount.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "crypto/secure_zero.h"
#include "driver/kernel/handle_backing_store.h"
#include "driver/kernel/mount_manager.h"
#include "driver/kernel/volume_devices.h"
#include "formats/layout.h"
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

template <typename T>
WipingPointer<T> NewWiping() {
    return WipingPointer<T>(new (std::nothrow) T{});
}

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

// A copy of the map can be used when its checksum matches and its chunk numbers are
// 1 to A, each once: a duplicate or out-of-range number would let two volume ranges
// share a chunk, or a new chunk take one already in use.
bool MapCopyUsable(const CHUNK_MAP& map) { return ChunkMapChecksumValid(map) && ChunkMapConsistent(map); }

struct ContainerState {
    int64_t fileSize = 0;
    std::unique_ptr<CHUNK_MAP> map;
    uint16_t allocatedChunks = 0;
};

// A container's length and its verified chunk map, the backup copy standing in for a
// primary copy that cannot be used.
NTSTATUS LoadContainer(BackingStore& store, uint8_t chunkSize, ContainerState* container) {
    NTSTATUS status = store.QueryLength(&container->fileSize);
    if (!NT_SUCCESS(status)) return status;
    if (container->fileSize < static_cast<int64_t>(kContainerHeaderSize)) return STATUS_BUFFER_TOO_SMALL;

    container->map.reset(new (std::nothrow) CHUNK_MAP);
    if (!container->map) return STATUS_INSUFFICIENT_RESOURCES;
    status = ReadMapCopy(store, kPrimaryMapOffset, container->map.get());
    if (!NT_SUCCESS(status)) return status;
    if (!MapCopyUsable(*container->map)) {
        status = ReadMapCopy(store, kBackupMapOffset, container->map.get());
        if (!NT_SUCCESS(status)) return status;
        if (!MapCopyUsable(*container->map)) return STATUS_IMAGE_CHECKSUM_MISMATCH;
    }
    container->allocatedChunks = CountAllocatedChunks(*container->map);

    const uint64_t needed = uint64_t{chunkSize} * container->allocatedChunks * kMiB + kContainerHeaderSize;
    if (static_cast<uint64_t>(container->fileSize) < needed) return STATUS_BUFFER_TOO_SMALL;
    return STATUS_SUCCESS;
}

// A container needs a chunk size: every volume offset is divided by it.
bool DescriptionUsable(const OPEN_VOLUME_INFORMATION& volume) {
    return volume.DeviceBacked != 0 || volume.ChunkSize != 0;
}

}  // namespace

NTSTATUS OpenBackingStore(PDEVICE_OBJECT device, PIRP irp) {
    VOLUME_DEVICE_EXTENSION& record = *DeviceRecord(device);

    // The driver's own copy of the description. The key is wiped from the request's
    // buffer at once: from here on the copy is its only holder.
    auto* sent = reinterpret_cast<MOUNT_REQUEST*>(irp->AssociatedIrp.SystemBuffer);
    WipingPointer<OPEN_VOLUME_INFORMATION> volume = NewWiping<OPEN_VOLUME_INFORMATION>();
    if (!volume) return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(volume.get(), &sent->Volume, sizeof(OPEN_VOLUME_INFORMATION));
    SecureZero(sent->Volume.Key);
    if (!DescriptionUsable(*volume)) return STATUS_INVALID_PARAMETER;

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
    if (volume->DeviceBacked == 0) {
        // A device-backed volume's length is neither queried nor checked.
        status = LoadContainer(*store, volume->ChunkSize, &container);
        if (!NT_SUCCESS(status)) return status;
    }

    WipingPointer<AES_CONTEXT> encrypt = NewWiping<AES_CONTEXT>();
    WipingPointer<AES_CONTEXT> decrypt = NewWiping<AES_CONTEXT>();
    if (!encrypt || !decrypt) return STATUS_INSUFFICIENT_RESOURCES;
    AesSetEncryptKey(volume->Key, kKeyLength, encrypt.get());
    AesSetDecryptKey(volume->Key, kKeyLength, decrypt.get());

    volume->ReadOnly = record.ReadOnly;
    std::unique_lock lock(*record.MountLock);
    record.Volume = std::move(volume);
    record.FileHandle = std::move(store);
    record.ChunkMap = std::move(container.map);
    record.AllocatedChunks = container.allocatedChunks;
    record.FileSize = container.fileSize;
    record.EncryptContext = std::move(encrypt);
    record.DecryptContext = std::move(decrypt);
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
    WipingPointer<AES_CONTEXT> encrypt, decrypt;
    std::unique_ptr<CHUNK_MAP> map;
    WipingPointer<OPEN_VOLUME_INFORMATION> volume;
    std::unique_ptr<BackingStore> store;
    {
        std::unique_lock lock(*record.MountLock);
        record.MediaPresent = 0;
        encrypt = std::move(record.EncryptContext);
        decrypt = std::move(record.DecryptContext);
        map = std::move(record.ChunkMap);
        volume = std::move(record.Volume);
        store = std::move(record.FileHandle);
        record.AllocatedChunks = 0;
        record.FileSize = 0;
    }
    encrypt.reset();
    decrypt.reset();
    map.reset();
    volume.reset();
    store.reset();
    return STATUS_SUCCESS;
}
