/*
 * Drives the driver's mount control through the shared DriverTest fixture and checks what each
 * mount leaves behind: the status, the volume description the query returns, open descriptors to
 * the backing store, and whether the device stays writable. A fresh container is built per test
 * and either mounted as is or spoiled first by rewriting its file bytes or its MOUNT_REQUEST. The
 * order of calls is always Allocate, then Mount, then Query, Read or Write, then Unmount, with the
 * device number from Allocate passed along. The recovery tests write chunk maps straight into the
 * container's primary and backup areas to check which copy a later mount uses and repairs.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "formats/chunk_map.h"
#include "formats/control_codes.h"
#include "formats/layout.h"
#include "formats/text_field.h"
#include "platform/kernel/control_codes.h"
#include "platform/kernel/security.h"
#include "tests/driver/driver_fixture.h"

namespace {

void Resize(const std::filesystem::path& path, uint64_t length) { std::filesystem::resize_file(path, length); }

// A map whose first `allocated` entries are chunks 1, 2, ..., sealed.
CHUNK_MAP MapWithChunks(uint16_t allocated) {
    // Entries past `allocated` stay 0, which the refusal cases below treat as not allocated.
    CHUNK_MAP map{};
    for (uint16_t i = 0; i < allocated; ++i) map.Entries[i] = static_cast<uint16_t>(i + 1);
    SealChunkMap(map);
    return map;
}

OPEN_VOLUME_INFORMATION VolumeFrom(const ControlResult& result) {
    OPEN_VOLUME_INFORMATION volume{};
    // A query that failed or answered with another size yields an all-zero description, so field
    // comparisons fail instead of reading stray bytes.
    if (result.output.size() == sizeof(volume)) std::memcpy(&volume, result.output.data(), sizeof(volume));
    return volume;
}

using MountTest = DriverTest;

// The access path holds non-ASCII text and both letters are set, so the query is checked on every
// user-visible field, not only on defaults.
TEST_F(MountTest, FreshContainerMountsAndTheQueryReturnsWhatWasSentWithoutTheKey) {
    const TestContainer container = MakeContainer("a.kvx", 2 * kTestGiB);
    const uint16_t device = Allocate(false);
    MOUNT_REQUEST request = MountRequestFor(device, container);
    StoreTextField(request.Volume.AccessPath, u"/srv/Ünïcödé folder");
    request.Volume.OwnLetter = 'E';
    request.Volume.AccessLetter = 'T';
    ASSERT_STATUS(STATUS_SUCCESS, Mount(request));

    const ControlResult result = Query(device);
    ASSERT_STATUS(STATUS_SUCCESS, result.status);
    ASSERT_EQ(result.information, sizeof(OPEN_VOLUME_INFORMATION));
    // The expected answer is built from the request itself; only the key differs, because the
    // query must never hand it back.
    OPEN_VOLUME_INFORMATION expected = request.Volume;
    std::memset(expected.Key, 0, sizeof(expected.Key));
    EXPECT_EQ(std::memcmp(result.output.data(), &expected, sizeof(expected)), 0)
        << "paths and letters as sent, the key zeroed and ReadOnly 0";

    IO_STATUS_BLOCK opened{};
    EXPECT_TRUE(Open(DiskName(device), &opened));
    EXPECT_EQ(opened.Information, FILE_OPENED) << "a device with media answers its open with FILE_OPENED";
}

// Every refused mount: the status it is refused with, nothing left open, no media, and
// the device takes a good container right after.
struct Refusal {
    // Label passed to SCOPED_TRACE, so a failing expectation names its case.
    const char* what;
    NTSTATUS expected;
    // Changes the container file, the request, or both, before the mount is tried.
    std::function<void(TestContainer&, MOUNT_REQUEST&)> spoil;
};

TEST_F(MountTest, RefusedMountsLeaveNothingHeldAndTheDeviceUsable) {
    const std::vector<Refusal> refusals = {
        {"a container one byte short of the header", STATUS_BUFFER_TOO_SMALL,
         [](TestContainer& c, MOUNT_REQUEST&) { Resize(c.path, kContainerHeaderSize - 1); }},
        {"both map copies failing their checksum", STATUS_IMAGE_CHECKSUM_MISMATCH,
         [](TestContainer& c, MOUNT_REQUEST&) {
             // The backup area of a fresh container holds fill; spoil the primary.
             const uint8_t spoiled = 0x5A;
             // One byte at offset 100 breaks the primary's checksum; the fresh backup holds fill
             // and fails too, so neither copy can be used.
             WriteFileBytes(c.path, kPrimaryMapOffset + 100, &spoiled, 1);
         }},
        {"three chunks allocated, the file one byte short of them", STATUS_BUFFER_TOO_SMALL,
         [](TestContainer& c, MOUNT_REQUEST&) {
             // Three entries, so the mount needs the header plus three whole chunks; with
             // chunkSize 1 the file is cut to header + 3 MiB − 1.
             const CHUNK_MAP map = MapWithChunks(3);
             WriteFileBytes(c.path, kPrimaryMapOffset, &map, sizeof(map));
             Resize(c.path, kContainerHeaderSize + 3 * c.chunkSize * kMiB - 1);
         }},
        {"a map with a valid checksum but a chunk given twice", STATUS_FILE_CORRUPT_ERROR,
         [](TestContainer& c, MOUNT_REQUEST&) {
             // Entries read 1, 2, 2 and are resealed, so only the duplicate is wrong: the checksum
             // passes and the file is long enough for three chunks.
             CHUNK_MAP map = MapWithChunks(2);
             map.Entries[2] = 2;
             SealChunkMap(map);
             WriteFileBytes(c.path, kPrimaryMapOffset, &map, sizeof(map));
             Resize(c.path, kContainerHeaderSize + 3 * c.chunkSize * kMiB);
         }},
        {"a container that does not exist", STATUS_OBJECT_NAME_NOT_FOUND,
         [](TestContainer& c, MOUNT_REQUEST&) { std::filesystem::remove(c.path); }},
        {"a container without a chunk size", STATUS_INVALID_PARAMETER,
         [](TestContainer&, MOUNT_REQUEST& request) { request.Volume.ChunkSize = 0; }},
        {"a volume of 0 bytes", STATUS_INVALID_BUFFER_SIZE,
         [](TestContainer&, MOUNT_REQUEST& request) { request.Volume.VolumeSize = 0; }},
        {"a volume of 513 bytes", STATUS_INVALID_BUFFER_SIZE,
         [](TestContainer&, MOUNT_REQUEST& request) { request.Volume.VolumeSize = 513; }},
        {"a device-backed volume of negative size", STATUS_INVALID_BUFFER_SIZE,
         [](TestContainer&, MOUNT_REQUEST& request) {
             // Device-backed with no chunk size, so only the negative length is left to refuse.
             request.Volume.DeviceBacked = 1;
             request.Volume.ChunkSize = 0;
             request.Volume.VolumeSize = -512;
         }},
        {"2^62 bytes over a 1 MiB chunk container", STATUS_NONEXISTENT_SECTOR,
         [](TestContainer&, MOUNT_REQUEST& request) { request.Volume.VolumeSize = int64_t{1} << 62; }},
        {"one sector more than 4094 chunks hold", STATUS_NONEXISTENT_SECTOR,
         [](TestContainer& c, MOUNT_REQUEST& request) {
             // One 512-byte sector past what every map entry together can hold; the test further
             // down accepts exactly that span.
             request.Volume.VolumeSize = static_cast<int64_t>(kChunkMapEntries * c.chunkSize * kMiB + 512);
         }},
        {"a relative access path", STATUS_OBJECT_NAME_INVALID,
         [](TestContainer&, MOUNT_REQUEST& request) { StoreTextField(request.Volume.AccessPath, u"home/ann"); }},
        {"an access path climbing with ..", STATUS_OBJECT_NAME_INVALID,
         [](TestContainer&, MOUNT_REQUEST& request) {
             StoreTextField(request.Volume.AccessPath, u"/home/ann/../../etc");
         }},
        {"an access path without its terminator", STATUS_OBJECT_NAME_INVALID,
         [](TestContainer&, MOUNT_REQUEST& request) {
             // Every unit is filled, so no terminator remains; the leading '/' keeps the path
             // absolute so only the missing end is refused.
             std::fill(std::begin(request.Volume.AccessPath), std::end(request.Volume.AccessPath), u'a');
             request.Volume.AccessPath[0] = u'/';
         }},
    };
    // One device serves every case, which is what lets the final checks show that no refusal
    // altered it.
    const uint16_t device = Allocate(false);
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        // Each case gets a fresh container under the same name; the previous one has either been
        // deleted by its case or is removed at the end of the loop.
        TestContainer container = MakeContainer("spoiled.kvx");
        MOUNT_REQUEST request = MountRequestFor(device, container);
        refusal.spoil(container, request);

        EXPECT_STATUS(refusal.expected, Mount(request));
        // Checked right after the refusal, whatever step the mount failed at.
        EXPECT_EQ(OpenDescriptorsTo(container.path), 0) << "the store was closed again";
        EXPECT_STATUS(STATUS_NO_MEDIA, Query(device).status);
        // Removes the spoiled file so the next MakeContainer starts on a free name; the
        // missing-container case has nothing to remove.
        if (std::filesystem::exists(container.path)) {
            std::filesystem::rename(container.path, scratch() / "renamed.kvx");
            EXPECT_TRUE(std::filesystem::remove(scratch() / "renamed.kvx"));
        }
    }
    // Allocate(false) only offers devices that were not turned read-only, so getting the same
    // number back shows no refusal changed it.
    EXPECT_EQ(Allocate(false), device) << "refusals did not turn the device read-only";
    const TestContainer good = MakeContainer("good.kvx");
    EXPECT_STATUS(STATUS_SUCCESS, Mount(device, good));
}

// The bound is inclusive: kChunkMapEntries × chunkSize MiB is accepted, while one extra sector was
// refused above; an empty access path is accepted, unlike a relative one.
TEST_F(MountTest, ExactlyWhatTheMapCoversAndAnEmptyAccessPathAreAccepted) {
    const TestContainer container = MakeContainer("a.kvx", 2 * kTestGiB);
    const uint16_t device = Allocate(false);
    MOUNT_REQUEST request = MountRequestFor(device, container);
    request.Volume.VolumeSize = static_cast<int64_t>(kChunkMapEntries * container.chunkSize * kMiB);
    StoreTextField(request.Volume.AccessPath, u"");
    ASSERT_STATUS(STATUS_SUCCESS, Mount(request));
    const int64_t served = VolumeFrom(Query(device)).VolumeSize;  // packed fields: compared as copies
    const int64_t sent = request.Volume.VolumeSize;
    EXPECT_EQ(served, sent);
}

// A device-backed volume must fit in its partition after the 64 KiB header. A plain
// file stands in for the partition: the driver asks any store for its length the same way.
TEST_F(MountTest, DeviceBackedVolumeMustFitInItsPartitionAfterTheHeader) {
    // A plain 4 MiB file serves as the partition, created empty and then resized.
    const std::filesystem::path partition = scratch() / "partition";
    const uint64_t partitionLength = 4 * kTestMiB;
    {
        std::ofstream(partition.string()).flush();
        Resize(partition, partitionLength);
    }
    const uint16_t device = Allocate(false);
    // Zero-initialised, so the request carries no chunk size and no key; only the device, the
    // device-backed flag and the backing path are set.
    MOUNT_REQUEST request{};
    request.DeviceNumber = device;
    request.Volume.DeviceBacked = 1;
    const std::u16string backingPath = NtPathOf(partition);
    StoreTextField(request.Volume.BackingPath, backingPath.c_str());

    // One sector past partitionLength − kDeviceHeaderSize is refused, and the file must not stay
    // open afterwards; the exact remainder is then accepted.
    request.Volume.VolumeSize = static_cast<int64_t>(partitionLength - kDeviceHeaderSize + 512);
    EXPECT_STATUS(STATUS_NONEXISTENT_SECTOR, Mount(request));
    EXPECT_EQ(OpenDescriptorsTo(partition), 0);
    request.Volume.VolumeSize = static_cast<int64_t>(partitionLength - kDeviceHeaderSize);
    ASSERT_STATUS(STATUS_SUCCESS, Mount(request));
    const int64_t served = VolumeFrom(Query(device)).VolumeSize;  // packed fields: compared as copies
    const int64_t sent = request.Volume.VolumeSize;
    EXPECT_EQ(served, sent);
}

// The host may stop between the two map writes of an allocation: the primary is then
// one allocation ahead of the backup. The next writable mount copies it over.
TEST_F(MountTest, BackupMapThatLagsBehindIsBroughtUpToDateByTheNextWritableMount) {
    const TestContainer container = MakeContainer("a.kvx");
    uint16_t device = MountNew(container);
    ASSERT_NE(device, 0);
    // With the default 1 MiB chunks, the writes at 0 and 7 MiB allocate two chunks, giving entries
    // 0 and 7 the values 1 and 2 in the primary.
    ASSERT_STATUS(STATUS_SUCCESS, Write(device, 0, Pattern(512, 1)));
    ASSERT_STATUS(STATUS_SUCCESS, Write(device, 7 * kMiB, Pattern(512, 2)));
    ASSERT_STATUS(STATUS_SUCCESS, Unmount(device));
    // A copy of the primary with both allocations, to compare against the repaired backup at the
    // end.
    const std::vector<uint8_t> primary = ReadFileBytes(container.path, kPrimaryMapOffset, sizeof(CHUNK_MAP));
    const CHUNK_MAP lagging = MapWithChunks(1);
    // The backup gets a map holding only chunk 1 at entry 0, as if the host stopped after writing
    // the primary for the second allocation.
    WriteFileBytes(container.path, kBackupMapOffset, &lagging, sizeof(lagging));

    // A read-only mount leaves the container as it is.
    const uint16_t readOnly = Allocate(true);
    ASSERT_STATUS(STATUS_SUCCESS, Mount(readOnly, container));
    ASSERT_STATUS(STATUS_SUCCESS, Unmount(readOnly));
    std::vector<uint8_t> backup = ReadFileBytes(container.path, kBackupMapOffset, sizeof(CHUNK_MAP));
    // The read-only mount accepted the container but did not copy the primary over the lagging
    // backup.
    EXPECT_EQ(std::memcmp(backup.data(), &lagging, sizeof(lagging)), 0);

    // A mount on the original writable device, which must bring the backup level with the primary.
    ASSERT_STATUS(STATUS_SUCCESS, Mount(device, container));
    backup = ReadFileBytes(container.path, kBackupMapOffset, sizeof(CHUNK_MAP));
    EXPECT_EQ(backup, primary);
}

TEST_F(MountTest, BackupMapStandsInForASpoiledPrimaryUntilTheNextAllocation) {
    const TestContainer container = MakeContainer("a.kvx");
    const std::vector<uint8_t> data = Pattern(4096, 3);
    uint16_t device = MountNew(container);
    ASSERT_NE(device, 0);
    ASSERT_STATUS(STATUS_SUCCESS, Write(device, 0, data));  // chunk 1, both map copies written
    ASSERT_STATUS(STATUS_SUCCESS, Unmount(device));

    const uint8_t spoiled = 0xA5;
    // One byte at offset 4000 of the primary spoils its checksum, leaving only the backup valid.
    WriteFileBytes(container.path, kPrimaryMapOffset + 4000, &spoiled, 1);
    const std::vector<uint8_t> spoiledPrimary = ReadFileBytes(container.path, kPrimaryMapOffset, sizeof(CHUNK_MAP));
    ASSERT_STATUS(STATUS_SUCCESS, Mount(device, container));
    std::vector<uint8_t> readBack(data.size());
    ASSERT_STATUS(STATUS_SUCCESS, Read(device, 0, readBack));
    EXPECT_EQ(readBack, data) << "the backup's chunk 1 was found";
    // Mounting from the backup does not write the map, so the spoiled bytes stay on disk.
    EXPECT_EQ(ReadFileBytes(container.path, kPrimaryMapOffset, sizeof(CHUNK_MAP)), spoiledPrimary)
        << "the primary copy is not repaired at mount";

    // An allocation rewrites both copies.
    ASSERT_STATUS(STATUS_SUCCESS, Write(device, 5 * kMiB, data));
    // The map is rewritten from the backup's entries: entry 0 keeps chunk 1 and the write at 5 MiB
    // adds chunk 2 at entry 5, under a valid checksum.
    CHUNK_MAP primary;
    const std::vector<uint8_t> bytes = ReadFileBytes(container.path, kPrimaryMapOffset, sizeof(primary));
    std::memcpy(&primary, bytes.data(), sizeof(primary));
    EXPECT_TRUE(ChunkMapChecksumValid(primary));
    EXPECT_EQ(primary.Entries[0], 1);
    EXPECT_EQ(primary.Entries[5], 2);
}

TEST_F(MountTest, SecondMountOnAMountedDeviceIsRefusedAndTheVolumeStays) {
    const TestContainer first = MakeContainer("first.kvx", 2 * kTestGiB, 1);
    const TestContainer second = MakeContainer("second.kvx", 2 * kTestGiB, 2);
    const uint16_t device = MountNew(first);
    ASSERT_NE(device, 0);
    ASSERT_STATUS(STATUS_SUCCESS, Write(device, 0, Pattern(512, 9)));

    // The second container must not be opened at all, and the mounted volume must keep its backing
    // path and its data.
    EXPECT_STATUS(STATUS_INVALID_DEVICE_REQUEST, Mount(device, second));
    EXPECT_EQ(OpenDescriptorsTo(second.path), 0);
    EXPECT_EQ(LoadTextField(VolumeFrom(Query(device)).BackingPath), NtPathOf(first.path));
    std::vector<uint8_t> sector(512);
    ASSERT_STATUS(STATUS_SUCCESS, Read(device, 0, sector));
    EXPECT_EQ(sector, Pattern(512, 9));
}

TEST_F(MountTest, MountRequestOneByteShortIsRefused) {
    const TestContainer container = MakeContainer("a.kvx");
    const uint16_t device = Allocate(false);
    const MOUNT_REQUEST request = MountRequestFor(device, container);
    // Only 1073 bytes of the request are sent, which the driver must refuse before it mounts
    // anything.
    const ControlResult result =
        ControlDevice0(IOCTL_VDISK_MOUNT, std::span(reinterpret_cast<const uint8_t*>(&request), 1073), 0);
    EXPECT_STATUS(STATUS_INVALID_PARAMETER, result.status);
    EXPECT_STATUS(STATUS_NO_MEDIA, Query(device).status);
}

TEST_F(MountTest, MountOnTheControlDeviceIsRefused) {
    const TestContainer container = MakeContainer("a.kvx");
    // Device 0 is the control device; the refusal must leave the container closed and the control
    // device's link under dosdevices in place.
    EXPECT_STATUS(STATUS_INVALID_DEVICE_REQUEST, Mount(0, container));
    EXPECT_EQ(OpenDescriptorsTo(container.path), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(root() / "dosdevices" / "nimbrela"));
}

TEST_F(MountTest, ContainerOpenForWritingElsewhereIsRefusedWithoutReadOnlyRetry) {
    const TestContainer container = MakeContainer("a.kvx");
    OBJECT_ATTRIBUTES attributes;
    // A second open with read and write access that shares reading and writing, held while the
    // driver tries to mount.
    InitializeObjectAttributes(&attributes, NtPathOf(container.path), 0, nullptr, nullptr);
    HANDLE other = nullptr;
    IO_STATUS_BLOCK io{};
    ASSERT_STATUS(STATUS_SUCCESS, ZwCreateFile(&other, GENERIC_READ | GENERIC_WRITE, &attributes, &io, nullptr, 0,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, 0, nullptr, 0));
    const uint16_t device = Allocate(false);
    EXPECT_STATUS(STATUS_SHARING_VIOLATION, Mount(device, container));
    // The driver's refused attempt holds no descriptor, so only the test's own handle counts.
    EXPECT_EQ(OpenDescriptorsTo(container.path), 1) << "only the other open";
    ZwClose(other);

    ASSERT_STATUS(STATUS_SUCCESS, Mount(device, container));
    // Once the other handle is closed, the same device mounts writable, so the sharing refusal did
    // not mark it read-only.
    EXPECT_EQ(VolumeFrom(Query(device)).ReadOnly, 0) << "the device did not turn read-only";
}

TEST_F(MountTest, ReadOnlyDeviceOpensTheStoreForReadingOnly) {
    const TestContainer container = MakeContainer("a.kvx");
    const uint16_t device = Allocate(true);
    ASSERT_STATUS(STATUS_SUCCESS, Mount(device, container));
    EXPECT_EQ(VolumeFrom(Query(device)).ReadOnly, 1);
    // Reading is shared with a read-only mount; writing is not.
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, NtPathOf(container.path), 0, nullptr, nullptr);
    HANDLE other = nullptr;
    IO_STATUS_BLOCK io{};
    // With a read-only mount in place, a read-write open is refused while a read-only open
    // succeeds.
    EXPECT_STATUS(STATUS_SHARING_VIOLATION,
                  ZwCreateFile(&other, GENERIC_READ | GENERIC_WRITE, &attributes, &io, nullptr, 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, 0, nullptr, 0));
    ASSERT_STATUS(STATUS_SUCCESS, ZwCreateFile(&other, GENERIC_READ, &attributes, &io, nullptr, 0,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, 0, nullptr, 0));
    ZwClose(other);
    EXPECT_FALSE(NT_SUCCESS(Write(device, 0, Pattern(512, 1))));
    // The refused write allocated no chunk, so the file keeps exactly its header size.
    EXPECT_EQ(std::filesystem::file_size(container.path), kContainerHeaderSize);
}

// Opening as the caller: uid 65534 may read the first container but not write it, and
// may not read the second.
class CallerIdentityMountTest : public DriverTest {
protected:
    void SetUp() override {
        // Skips before the fixture's SetUp runs, so a non-root run starts no driver.
        if (!RunningAsRoot()) GTEST_SKIP() << "acting as another user needs root";
        DriverTest::SetUp();
    }
    NTSTATUS MountAsNobody(uint16_t device, const TestContainer& container) {
        // The identity applies only for this scope, that is, the single Mount call; everything
        // after it runs as root again.
        ClientIdentityScope nobody({65534, 65534, {}});
        return Mount(device, container);
    }
};

TEST_F(CallerIdentityMountTest, ContainerTheCallerMayOnlyReadMountsReadOnly) {
    const TestContainer container = MakeContainer("a.kvx");
    ::chmod(container.path.c_str(), 0644);
    const uint16_t device = Allocate(false);
    ASSERT_STATUS(STATUS_SUCCESS, MountAsNobody(device, container));

    EXPECT_EQ(VolumeFrom(Query(device)).ReadOnly, 1);
    EXPECT_STATUS(STATUS_MEDIA_WRITE_PROTECTED, Control(DiskName(device), IOCTL_DISK_IS_WRITABLE, {}, 0).status);
    std::vector<uint8_t> sector(512, 0xEE);
    EXPECT_STATUS(STATUS_SUCCESS, Read(device, 0, sector));
    EXPECT_FALSE(NT_SUCCESS(Write(device, 0, sector)));

    // The device stays read-only: a later mount, even by root, opens for reading only,
    // and only read-only allocations are offered the device.
    ASSERT_STATUS(STATUS_SUCCESS, Unmount(device));
    // After the caller's read-only mount, the device is left out of writable allocations, which
    // get the next number, and offered only to read-only ones.
    EXPECT_EQ(Allocate(false), device + 1);
    EXPECT_EQ(Allocate(true), device);
    ASSERT_STATUS(STATUS_SUCCESS, Mount(device, container));
    EXPECT_EQ(VolumeFrom(Query(device)).ReadOnly, 1);
}

TEST_F(CallerIdentityMountTest, ContainerTheCallerMayNotReadIsRefused) {
    const TestContainer container = MakeContainer("a.kvx");
    ::chmod(container.path.c_str(), 0600);
    const uint16_t device = Allocate(false);
    EXPECT_STATUS(STATUS_ACCESS_DENIED, MountAsNobody(device, container));
    EXPECT_EQ(OpenDescriptorsTo(container.path), 0);
    EXPECT_EQ(Allocate(false), device) << "a refused mount does not make the device read-only";
    EXPECT_STATUS(STATUS_SUCCESS, Mount(device, container)) << "root may open it";
}

}  // namespace
