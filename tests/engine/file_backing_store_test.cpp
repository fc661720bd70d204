/*
 * Tests the file-based backing store on real files in /tmp and /dev/shm. The cases are round trips
 * with page-aligned and unaligned memory, reads at and across end of file, sparse growth, and
 * refusals on a read-only store. Further cases cover which paths Open turns away and which it
 * opens without direct I/O. TempFile and AlignedBytes supply a throwaway file and page-aligned
 * memory from the pooled allocator. The last test mounts a container on such a file by hand and
 * checks the data and both on-disk maps after a write.
 */
#include "driver/engine/file_backing_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/engine/engine.h"
#include "driver/engine/pooled_buffer_allocator.h"
#include "formats/layout.h"
#include "tests/engine/engine_fixture.h"

namespace {

// A file created empty in a directory and removed when the test ends.
class TempFile {
public:
    explicit TempFile(const std::string& directory) {
        std::string name = directory + "/tessaline-store-XXXXXX";
        // mkstemp rewrites the trailing X's in place, which is why name is mutable. On failure
        // path_ stays empty, and callers can test for that.
        const int fd = ::mkstemp(name.data());
        if (fd >= 0) {
            ::close(fd);
            path_ = name;
        }
    }
    ~TempFile() {
        // Only a file that was actually created is removed.
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    // A copy would unlink the same path twice.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Page-aligned memory, as unbuffered transfers want it.
struct AlignedBytes {
    explicit AlignedBytes(size_t length)
        : pool(), data(static_cast<uint8_t*>(pool.Allocate(length))), length(length) {}
    ~AlignedBytes() { pool.Free(data, length); }
    PooledBufferAllocator pool;
    uint8_t* data;
    size_t length;
};

class FileBackingStoreTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FileBackingStoreTest, RoundTripAlignedAndMisalignedBuffers) {
    TempFile file(GetParam());
    ASSERT_FALSE(file.path().empty());
    std::unique_ptr<FileBackingStore> store;
    // The true flag opens the store writable, as the read-only test below shows by passing false.
    ASSERT_EQ(FileBackingStore::Open(file.path(), true, &store), STATUS_SUCCESS);
    // Records whether direct I/O was taken, since the two directories can differ, and a run then
    // shows which path was exercised.
    RecordProperty("direct_io", store->UsesDirectIo() ? "yes" : "no");
    ASSERT_EQ(store->SetLength(4 * 1024 * 1024), STATUS_SUCCESS);

    const std::vector<uint8_t> data = Pattern(64 * 1024, 1);
    // 512 spare bytes let the view starting one byte in still hold 4096 bytes.
    AlignedBytes aligned(data.size() + 512);
    std::memcpy(aligned.data, data.data(), data.size());
    const IO_STATUS_BLOCK written = store->WriteAt(1024 * 1024, aligned.data, data.size());
    ASSERT_EQ(written.Status, STATUS_SUCCESS);
    EXPECT_EQ(written.Information, data.size());

    // Memory that is not even sector-aligned: O_DIRECT refuses it, the store retries.
    uint8_t* misaligned = aligned.data + 1;
    std::memcpy(misaligned, data.data(), 4096);
    ASSERT_EQ(store->WriteAt(512, misaligned, 4096).Status, STATUS_SUCCESS);

    // Zeroing first means a read that reported success without filling the buffer fails the
    // compare.
    std::memset(aligned.data, 0, aligned.length);
    const IO_STATUS_BLOCK read = store->ReadAt(1024 * 1024, aligned.data, data.size());
    ASSERT_EQ(read.Status, STATUS_SUCCESS);
    EXPECT_EQ(read.Information, data.size());
    EXPECT_EQ(0, std::memcmp(aligned.data, data.data(), data.size()));

    std::memset(aligned.data, 0, aligned.length);
    ASSERT_EQ(store->ReadAt(512, misaligned, 4096).Status, STATUS_SUCCESS);
    EXPECT_EQ(0, std::memcmp(misaligned, data.data(), 4096));

    int64_t length = 0;
    // Writes inside the length set above leave it unchanged at 4 MiB.
    ASSERT_EQ(store->QueryLength(&length), STATUS_SUCCESS);
    EXPECT_EQ(length, 4 * 1024 * 1024);
}

TEST_P(FileBackingStoreTest, ReadPastEndOfFileFails) {
    TempFile file(GetParam());
    std::unique_ptr<FileBackingStore> store;
    ASSERT_EQ(FileBackingStore::Open(file.path(), true, &store), STATUS_SUCCESS);
    ASSERT_EQ(store->SetLength(8192), STATUS_SUCCESS);

    AlignedBytes buffer(8192);
    // A read starting exactly at the end returns END_OF_FILE. One from 4096 for 8192 bytes also
    // fails, but it reports the 4096 bytes it did get.
    EXPECT_EQ(store->ReadAt(8192, buffer.data, 4096).Status, STATUS_END_OF_FILE);
    const IO_STATUS_BLOCK straddling = store->ReadAt(4096, buffer.data, 8192);
    EXPECT_EQ(straddling.Status, STATUS_END_OF_FILE);
    EXPECT_EQ(straddling.Information, 4096u);
}

TEST_P(FileBackingStoreTest, SetLengthKeepsFileSparse) {
    TempFile file(GetParam());
    std::unique_ptr<FileBackingStore> store;
    ASSERT_EQ(FileBackingStore::Open(file.path(), true, &store), STATUS_SUCCESS);
    ASSERT_EQ(store->SetLength(int64_t{256} * 1024 * 1024), STATUS_SUCCESS);

    struct stat status {};
    ASSERT_EQ(::stat(file.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_size, int64_t{256} * 1024 * 1024);
    // st_blocks counts 512-byte units, so less than 1 MiB allocated for a 256 MiB length means
    // growing wrote no data.
    EXPECT_LT(status.st_blocks * 512, 1024 * 1024) << "growing wrote data";
}

TEST_P(FileBackingStoreTest, ReadOnlyStoreRefusesWritesAndLengthChanges) {
    TempFile file(GetParam());
    {
        // Scoped so the writable store is closed before the file is reopened read-only.
        std::unique_ptr<FileBackingStore> writer;
        ASSERT_EQ(FileBackingStore::Open(file.path(), true, &writer), STATUS_SUCCESS);
        ASSERT_EQ(writer->SetLength(8192), STATUS_SUCCESS);
    }
    std::unique_ptr<FileBackingStore> store;
    ASSERT_EQ(FileBackingStore::Open(file.path(), false, &store), STATUS_SUCCESS);
    AlignedBytes buffer(4096);
    std::memset(buffer.data, 0x77, 4096);

    EXPECT_EQ(store->WriteAt(0, buffer.data, 4096).Status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(store->SetLength(0), STATUS_ACCESS_DENIED);
    ASSERT_EQ(store->ReadAt(0, buffer.data, 4096).Status, STATUS_SUCCESS);
    // The read overwrites the 0x77 fill with the file's zeros, which shows the refused write left
    // the file unchanged.
    EXPECT_EQ(std::vector<uint8_t>(buffer.data, buffer.data + 4096), std::vector<uint8_t>(4096, 0));
}

INSTANTIATE_TEST_SUITE_P(Directories, FileBackingStoreTest, ::testing::Values("/tmp", "/dev/shm"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Names drop the leading slash; any directory other than tmp is named
                             // DevShm.
                             return std::string(info.param).substr(1) == "tmp" ? "Tmp" : "DevShm";
                         });

TEST(FileBackingStoreOpenTest, MissingFileNotFound) {
    std::unique_ptr<FileBackingStore> store;
    EXPECT_EQ(FileBackingStore::Open("/tmp/tessaline-no-such-file-7f3a", true, &store),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // A failed Open leaves the out pointer empty.
    EXPECT_EQ(store, nullptr);
}

TEST(FileBackingStoreOpenTest, DirectoryAndFifoRefused) {
    std::unique_ptr<FileBackingStore> store;
    // /tmp is a directory and is refused before any read is tried.
    EXPECT_EQ(FileBackingStore::Open("/tmp", false, &store), STATUS_FILE_IS_A_DIRECTORY);

    char directory[] = "/tmp/tessaline-fifo-XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    const std::string fifo = std::string(directory) + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Would block forever waiting for a writer if opened as a plain file.
    EXPECT_EQ(FileBackingStore::Open(fifo, false, &store), STATUS_INVALID_DEVICE_REQUEST);
    ::unlink(fifo.c_str());
    ::rmdir(directory);
    EXPECT_EQ(store, nullptr);
}

// procfs refuses O_DIRECT at open; the store falls back to buffered transfers.
TEST(FileBackingStoreOpenTest, FileSystemWithoutDirectIoFallsBack) {
    std::unique_ptr<FileBackingStore> store;
    ASSERT_EQ(FileBackingStore::Open("/proc/version", false, &store), STATUS_SUCCESS);
    EXPECT_FALSE(store->UsesDirectIo());
    char text[5] = {};
    ASSERT_EQ(store->ReadAt(0, text, 5).Status, STATUS_SUCCESS);
    // Reads succeed through the buffered path, and /proc/version starts with the kernel name.
    EXPECT_EQ(std::string(text, 5), "Linux");
}

// The engine on a real container file: what it writes reads back, and the maps on
// disk are current.
TEST(FileBackingStoreEngineTest, ContainerOnFileRoundTrip) {
    TempFile file("/tmp");
    {
        // The header is written through a separate store that is closed before the engine's store
        // opens the file.
        std::vector<uint8_t> header = Pattern(kContainerHeaderSize, 3);
        CHUNK_MAP empty{};
        SealChunkMap(empty);
        std::memcpy(header.data() + kPrimaryMapOffset, &empty, sizeof(empty));
        std::unique_ptr<FileBackingStore> writer;
        ASSERT_EQ(FileBackingStore::Open(file.path(), true, &writer), STATUS_SUCCESS);
        ASSERT_EQ(writer->WriteAt(0, header.data(), header.size()).Status, STATUS_SUCCESS);
    }

    VOLUME_DEVICE_EXTENSION device;
    std::unique_ptr<FileBackingStore> store;
    ASSERT_EQ(FileBackingStore::Open(file.path(), true, &store), STATUS_SUCCESS);
    device.FileHandle = std::move(store);
    device.Volume = MakeSecure<OPEN_VOLUME_INFORMATION>();
    device.Volume->ChunkSize = 1;
    device.Volume->VolumeSize = 100 * kMiB;
    const std::vector<uint8_t> key = Pattern(32, 8);
    device.EncryptContext = MakeSecure<AES_CONTEXT>();
    device.DecryptContext = MakeSecure<AES_CONTEXT>();
    ASSERT_EQ(AesSetEncryptKey(key.data(), 32, device.EncryptContext.get()), 0);
    ASSERT_EQ(AesSetDecryptKey(key.data(), 32, device.DecryptContext.get()), 0);
    // A sealed empty map, matching the one just written into the header.
    device.ChunkMap = std::make_unique<CHUNK_MAP>();
    SealChunkMap(*device.ChunkMap);
    device.FileSize = kContainerHeaderSize;

    // 1.5 MiB at 40 MiB - 512 spans the last sector of chunk 39, all of chunk 40 and the start of
    // chunk 41, so three chunks get allocated.
    std::vector<uint8_t> data = Pattern(3 * kMiB / 2, 4);
    VOLUME_REQUEST write;
    write.Offset = 40 * kMiB - 512;
    write.Length = static_cast<uint32_t>(data.size());
    write.Buffer = data.data();
    WriteVolume(device, write);
    ASSERT_EQ(write.IoStatus.Status, STATUS_SUCCESS);

    std::vector<uint8_t> back(data.size());
    // Copying the write request reuses its offset and length, and only the buffer changes.
    VOLUME_REQUEST read = write;
    read.Buffer = back.data();
    ReadVolume(device, read);
    ASSERT_EQ(read.IoStatus.Status, STATUS_SUCCESS);
    EXPECT_EQ(back, data);

    int64_t length = 0;
    ASSERT_EQ(device.FileHandle->QueryLength(&length), STATUS_SUCCESS);
    // The file grows by exactly three chunks past the header.
    EXPECT_EQ(length, int64_t(kContainerHeaderSize + 3 * kMiB));
    // Both copies must carry a valid checksum and match the in-memory map byte for byte.
    for (const uint64_t mapOffset : {kPrimaryMapOffset, kBackupMapOffset}) {
        CHUNK_MAP stored;
        ASSERT_EQ(device.FileHandle->ReadAt(mapOffset, &stored, sizeof(stored)).Status,
                  STATUS_SUCCESS);
        EXPECT_TRUE(ChunkMapChecksumValid(stored));
        EXPECT_EQ(0, std::memcmp(&stored, device.ChunkMap.get(), sizeof(stored)));
    }
}

}  // namespace
