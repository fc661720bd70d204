/*
 * Builds the mounted-volume state the engine tests run against, and the helpers that drive and
 * inspect it. AttachVolumeState sets up what both mount kinds share: the memory store and failing
 * allocator handed to device_ to own, a pattern-derived key expanded into AES contexts, and media
 * marked present. MountContainer and MountDevice then add the container header or the device
 * length and clear the store's call log, so tests see only their own traffic. MakeStrong must come
 * after a mount because it writes through device_.Volume. Write and Read wrap the engine calls,
 * and the remaining helpers read state back for assertions.
 */
#include "tests/engine/engine_fixture.h"

#include <cstring>
#include <memory>

#include "crypto/aes.h"
#include "formats/layout.h"

// Each byte advances a 32-bit multiply-add state and keeps its top 8 bits. The seed is first
// multiplied and incremented, so seed 0 still starts from state 1. Equal seeds always give equal
// bytes, and a shorter call yields a prefix of a longer one with the same seed.
std::vector<uint8_t> Pattern(size_t length, uint32_t seed) {
    std::vector<uint8_t> bytes(length);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

void EngineTest::AttachVolumeState(MemoryBackingStore* store, uint8_t chunkSizeMiB,
                                   uint8_t deviceBacked, int64_t volumeSize) {
    // Assigning a fresh extension releases whatever an earlier mount left in device_ before the
    // new store and contexts go in.
    device_ = VOLUME_DEVICE_EXTENSION{};
    // device_ owns the store from here on, and store_ is only a borrowed view that is valid while
    // FileHandle holds it.
    device_.FileHandle.reset(store);
    store_ = store;
    auto allocator = std::make_unique<FailingBufferAllocator>();
    // The raw pointer is taken before the move, because allocator is empty afterwards.
    allocator_ = allocator.get();
    device_.Buffers = std::move(allocator);

    // A fixed seed makes the data key, and so every ciphertext, the same on each run. key_ keeps a
    // copy so tests can expand it on their own.
    const std::vector<uint8_t> keyBytes = Pattern(sizeof(key_), 77);
    std::memcpy(key_, keyBytes.data(), sizeof(key_));
    device_.Volume = MakeSecure<OPEN_VOLUME_INFORMATION>();
    device_.Volume->ChunkSize = chunkSizeMiB;
    device_.Volume->DeviceBacked = deviceBacked;
    device_.Volume->VolumeSize = volumeSize;
    std::memcpy(device_.Volume->Key, key_, sizeof(key_));
    device_.EncryptContext = MakeSecure<AES_CONTEXT>();
    device_.DecryptContext = MakeSecure<AES_CONTEXT>();
    // A failing ASSERT here returns only from this helper. The test records a fatal failure but
    // keeps running, so callers that care must check HasFatalFailure.
    ASSERT_EQ(AesSetEncryptKey(key_, 32, device_.EncryptContext.get()), 0);
    ASSERT_EQ(AesSetDecryptKey(key_, 32, device_.DecryptContext.get()), 0);
    device_.MediaPresent = 1;
}

// The XTS key comes from a different seed than key_. The block contexts are released, so a strong
// volume carries only the XTS schedule.
void EngineTest::MakeStrong() {
    const std::vector<uint8_t> keyBytes = Pattern(sizeof(xtsKey_), 91);
    std::memcpy(xtsKey_, keyBytes.data(), sizeof(xtsKey_));
    device_.Volume->VolumeKind = kVolumeKindStrong;
    device_.EncryptContext.reset();
    device_.DecryptContext.reset();
    device_.XtsContext = MakeSecure<XTS_CONTEXT>();
    ASSERT_EQ(XtsSetKey(xtsKey_, device_.XtsContext.get()), 0);
}

void EngineTest::MountContainer(uint8_t chunkSizeMiB, int64_t volumeSize) {
    auto* store = new MemoryBackingStore;
    AttachVolumeState(store, chunkSizeMiB, 0, volumeSize);

    // A freshly created container: fill bytes, an empty sealed primary map, and
    // fill where the backup copy will go.
    headerFill_ = Pattern(kContainerHeaderSize, 5);
    // The map is sealed before it is copied, so the primary map on the store and device_.ChunkMap
    // start byte-identical.
    CHUNK_MAP empty{};
    SealChunkMap(empty);
    std::vector<uint8_t> header = headerFill_;
    // Only the primary map slot is overwritten, and every other header byte stays pattern fill.
    std::memcpy(header.data() + kPrimaryMapOffset, &empty, sizeof(empty));
    ASSERT_TRUE(NT_SUCCESS(store->WriteAt(0, header.data(), kContainerHeaderSize).Status));

    device_.ChunkMap = std::make_unique<CHUNK_MAP>(empty);
    device_.AllocatedChunks = 0;
    // With no chunk allocated yet, the file length known to the engine is just the header that was
    // written above.
    device_.FileSize = kContainerHeaderSize;
    // Drops the header write from the log, so Calls() and StoreChanges() count only what the test
    // itself causes.
    store->ClearCalls();
}

void EngineTest::MountDevice(int64_t volumeSize) {
    auto* store = new MemoryBackingStore;
    AttachVolumeState(store, 0, 1, volumeSize);
    // The store is sized to its full extent at mount, so the last volume byte sits at
    // kDeviceDataOffset + volumeSize - 1.
    ASSERT_TRUE(NT_SUCCESS(store->SetLength(kDeviceDataOffset + volumeSize)));
    store->ClearCalls();
}

IO_STATUS_BLOCK EngineTest::Write(int64_t offset, const std::vector<uint8_t>& data) {
    VOLUME_REQUEST request;
    request.Offset = offset;
    request.Length = static_cast<uint32_t>(data.size());
    request.Buffer = const_cast<uint8_t*>(data.data());
    // Starts the status at an error, so a WriteVolume that returns without setting it cannot pass
    // for success.
    request.IoStatus.Status = STATUS_DRIVER_INTERNAL_ERROR;
    WriteVolume(device_, request);
    return request.IoStatus;
}

IO_STATUS_BLOCK EngineTest::Read(int64_t offset, uint32_t length, std::vector<uint8_t>* data) {
    // The 0xA5 pre-fill makes bytes the read leaves untouched differ from the zeros that
    // unallocated ranges must return.
    data->assign(length, 0xA5);
    VOLUME_REQUEST request;
    request.Offset = offset;
    request.Length = length;
    request.Buffer = data->data();
    request.IoStatus.Status = STATUS_DRIVER_INTERNAL_ERROR;
    ReadVolume(device_, request);
    return request.IoStatus;
}

VolumeSnapshot EngineTest::Snapshot() const {
    VolumeSnapshot snapshot{};
    if (device_.ChunkMap) {
        // The map is compared as raw bytes, so a change to any entry or field makes snapshots
        // unequal. A device has no map and leaves this empty.
        const auto* bytes = reinterpret_cast<const uint8_t*>(device_.ChunkMap.get());
        snapshot.map.assign(bytes, bytes + sizeof(CHUNK_MAP));
    }
    snapshot.allocatedChunks = device_.AllocatedChunks;
    snapshot.fileSize = device_.FileSize;
    snapshot.storeLength = store_->Length();
    return snapshot;
}

size_t EngineTest::StoreChanges() const {
    size_t changes = 0;
    for (const MemoryBackingStore::Call& call : store_->Calls()) {
        // Reads and failed calls are not counted, so a refused request that only read, or whose
        // writes all failed, adds nothing.
        if (call.operation != MemoryBackingStore::Operation::Read && NT_SUCCESS(call.status)) {
            ++changes;
        }
    }
    return changes;
}

// Decodes whatever bytes sit at offset, sealed or not, and leaves checking the seal to the caller.
CHUNK_MAP EngineTest::StoredMap(int64_t offset) const {
    CHUNK_MAP map;
    const std::vector<uint8_t> bytes = store_->Peek(offset, sizeof(CHUNK_MAP));
    std::memcpy(&map, bytes.data(), sizeof(map));
    return map;
}

// Entries are 1-based slot numbers, and 0 means unallocated. Example with C = 1 MiB: volume offset
// 3 MiB + 512 reads entry 3, and if that entry is 2 the result is kFirstChunkOffset + 1 MiB + 512.
// This works only on a container, because a device has no ChunkMap.
int64_t EngineTest::StoredOffsetOf(uint64_t volumeOffset) const {
    const uint64_t c = ChunkBytes();
    const uint16_t entry = device_.ChunkMap->Entries[volumeOffset / c];
    if (entry == 0) return -1;
    return static_cast<int64_t>(kFirstChunkOffset + (entry - 1) * c + volumeOffset % c);
}
