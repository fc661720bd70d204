/*
 * Checks the data path of a mounted volume: written bytes read back and last across an unmount,
 * the container grows by one chunk per allocation and holds ciphertext, and never-written ranges
 * read as zeros. Devices without media, including the control device 0, answer reads and writes
 * with STATUS_NO_MEDIA_IN_DEVICE and zero bytes. Hand-built IRPs check that a zero-length read
 * completes without queuing, and that a request carried by a file opened on an earlier mount
 * cannot reach a later volume on the same device.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "formats/layout.h"
#include "tests/driver/driver_fixture.h"

namespace {

using ReadWriteTest = DriverTest;

TEST_F(ReadWriteTest, WrittenDataReadsBackIsStoredEncryptedAndOutlivesTheMount) {
    const TestContainer container = MakeContainer("a.kvx", 2 * kTestGiB);
    // Later size and offset arithmetic assumes 1 MiB chunks.
    ASSERT_EQ(container.chunkSize, 1);
    const uint16_t device = MountNew(container);
    ASSERT_NE(device, 0);
    // 3 MiB + 512 falls 512 bytes into logical chunk 3; the 64 KiB write stays within that one
    // chunk.
    const int64_t offset = 3 * kMiB + 512;
    const std::vector<uint8_t> data = Pattern(64 * 1024, 11);

    uint64_t information = 0;
    ASSERT_STATUS(STATUS_SUCCESS, Write(device, offset, data, &information));
    EXPECT_EQ(information, data.size());
    std::vector<uint8_t> readBack(data.size());
    ASSERT_STATUS(STATUS_SUCCESS, Read(device, offset, readBack, &information));
    EXPECT_EQ(information, data.size());
    EXPECT_EQ(readBack, data);

    // One chunk was added, and what it holds is not the plaintext.
    EXPECT_EQ(std::filesystem::file_size(container.path), kContainerHeaderSize + kMiB);
    std::vector<uint8_t> stored(data.size());
    const int fd = ::open(container.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The data was placed 512 bytes into its chunk, so the stored bytes for it begin at
    // kFirstChunkOffset + 512.
    ASSERT_EQ(::pread(fd, stored.data(), stored.size(), kFirstChunkOffset + 512), static_cast<ssize_t>(stored.size()));
    ::close(fd);
    EXPECT_NE(stored, data);

    // Never-written bytes read as zeros.
    std::vector<uint8_t> untouched(4096, 0xEE);
    // 100 MiB lies in an unallocated chunk; the 0xEE fill shows that the driver really wrote zeros
    // into the buffer.
    ASSERT_STATUS(STATUS_SUCCESS, Read(device, 100 * kMiB, untouched));
    EXPECT_EQ(untouched, std::vector<uint8_t>(4096, 0));

    ASSERT_STATUS(STATUS_SUCCESS, Unmount(device));
    ASSERT_STATUS(STATUS_SUCCESS, Mount(device, container));
    std::fill(readBack.begin(), readBack.end(), 0);
    ASSERT_STATUS(STATUS_SUCCESS, Read(device, offset, readBack));
    EXPECT_EQ(readBack, data);
}

TEST_F(ReadWriteTest, ReadsAndWritesWithoutMediaAnswerNoMediaInDevice) {
    const uint16_t empty = Allocate(false);
    std::vector<uint8_t> sector(512);
    for (uint16_t device : {uint16_t{0}, empty}) {
        // Set to 99 so that a reported 0 shows the driver wrote the count.
        uint64_t information = 99;
        EXPECT_STATUS(STATUS_NO_MEDIA_IN_DEVICE, Read(device, 0, sector, &information)) << device;
        EXPECT_EQ(information, 0u);
        EXPECT_STATUS(STATUS_NO_MEDIA_IN_DEVICE, Write(device, 0, sector, &information)) << device;
        EXPECT_EQ(information, 0u);
    }
}

TEST_F(ReadWriteTest, ZeroLengthReadCompletesAtOnce) {
    const uint16_t device = MountNew(MakeContainer("a.kvx"));
    ASSERT_NE(device, 0);
    auto file = Open(DiskName(device));
    ASSERT_TRUE(file);
    uint8_t unused = 0;
    kernel::IrpPtr irp = kernel::BuildReadWriteIrp(IRP_MJ_READ, file->DeviceObject, &unused, 0, 0, file.get());
    // A preset failure and count, so the check shows that the driver completed the IRP itself.
    irp->IoStatus = {STATUS_UNSUCCESSFUL, 99};
    // Success returned straight from the call, not STATUS_PENDING, shows that the request was
    // completed without being queued.
    EXPECT_STATUS(STATUS_SUCCESS, IofCallDriver(file->DeviceObject, irp.get())) << "not queued";
    EXPECT_EQ(irp->IoStatus.Information, 0u);
}

// A request made through a file opened on one mount of a device may reach the device's
// queue only after that volume is gone and another is mounted on the same device: it
// must not be served by the new volume.
TEST_F(ReadWriteTest, FileOpenedOnAnEarlierMountReachesNoLaterVolumeOnTheDevice) {
    const TestContainer first = MakeContainer("first.kvx", 2 * kTestGiB, 1);
    const TestContainer second = MakeContainer("second.kvx", 2 * kTestGiB, 2);
    const uint16_t device = MountNew(first);
    ASSERT_NE(device, 0);
    auto earlier = Open(DiskName(device));
    ASSERT_TRUE(earlier);
    ASSERT_STATUS(STATUS_SUCCESS, Unmount(device));
    ASSERT_STATUS(STATUS_SUCCESS, Mount(device, second));
    const std::vector<uint8_t> data = Pattern(4096, 5);
    // The second volume gets real data at offset 0, so a stale request served by it would be
    // noticed.
    ASSERT_STATUS(STATUS_SUCCESS, Write(device, 0, data));

    std::vector<uint8_t> sector(4096, 0xEE);
    for (const UCHAR major : {IRP_MJ_READ, IRP_MJ_WRITE}) {
        // Both IRPs carry the file object opened on the first mount, even though the second volume
        // is now mounted.
        kernel::IrpPtr irp = kernel::BuildReadWriteIrp(major, earlier->DeviceObject, sector.data(),
                                                       static_cast<ULONG>(sector.size()), 0, earlier.get());
        EXPECT_STATUS(STATUS_NO_MEDIA_IN_DEVICE, kernel::SendIrpAndWait(earlier->DeviceObject, irp.get()));
        EXPECT_EQ(irp->IoStatus.Information, 0u);
    }
    EXPECT_EQ(sector, std::vector<uint8_t>(4096, 0xEE)) << "nothing was read into the buffer";
    // A file opened on the current mount reads what the write through it left.
    std::vector<uint8_t> readBack(data.size());
    // Read opens the disk anew, so this request belongs to the current mount.
    ASSERT_STATUS(STATUS_SUCCESS, Read(device, 0, readBack));
    EXPECT_EQ(readBack, data);
}

}  // namespace
