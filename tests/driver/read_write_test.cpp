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
    ASSERT_EQ(container.chunkSize, 1);
    const uint16_t device = MountNew(container);
    ASSERT_NE(device, 0);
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
    ASSERT_EQ(::pread(fd, stored.data(), stored.size(), kFirstChunkOffset + 512), static_cast<ssize_t>(stored.size()));
    ::close(fd);
    EXPECT_NE(stored, data);

    // Never-written bytes read as zeros.
    std::vector<uint8_t> untouched(4096, 0xEE);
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
    irp->IoStatus = {STATUS_UNSUCCESSFUL, 99};
    EXPECT_STATUS(STATUS_SUCCESS, IofCallDriver(file->DeviceObject, irp.get())) << "not queued";
    EXPECT_EQ(irp->IoStatus.Information, 0u);
}

}  // namespace
