// Strong volumes in the driver: the kind and the second half of the key in the mount
// request, both kinds served side by side, and the requests refused as malformed.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "crypto/aes_xts.h"
#include "formats/chunk_map.h"
#include "formats/control_codes.h"
#include "formats/layout.h"
#include "tests/driver/driver_fixture.h"

namespace {

// Every strong volume here has the same master key.
class StrongMountTest : public DriverTest {
protected:
    // StrongMountRequestFor builds a complete strong request for this device and container under
    // the shared master key. The malformed-request test then truncates or alters copies of it.
    STRONG_MOUNT_REQUEST StrongRequestFor(uint16_t device, const TestContainer& container) {
        return StrongMountRequestFor(device, container, MasterKey());
    }
    // Takes raw bytes rather than a struct, so a test can send fewer bytes than a
    // STRONG_MOUNT_REQUEST holds, for example only its MOUNT_REQUEST prefix.
    NTSTATUS MountBytes(const void* request, size_t length) {
        return DriverTest::MountBytes(std::span(static_cast<const uint8_t*>(request), length));
    }
    uint16_t MountStrong(const TestContainer& container) { return MountNewStrong(container, MasterKey()); }
    // The first test also passes xtsKey_ to XtsSetKey, so its expected ciphertext comes from the
    // same 64 bytes the driver was given.
    std::span<const uint8_t, 64> MasterKey() const { return std::span<const uint8_t, 64>(xtsKey_.data(), 64); }

    // Set once per fixture, so every mount and every expected-ciphertext check in a test sees
    // identical key bytes.
    const std::vector<uint8_t> xtsKey_ = Pattern(64, 41);
};

TEST_F(StrongMountTest, BothKindsServedSideBySideAndAfterARemount) {
    const TestContainer compatible = MakeContainer("compatible.kvx", 2 * kTestGiB, 1);
    const TestContainer strong = MakeContainer("strong.kvx", 2 * kTestGiB, 2);
    uint16_t first = MountNew(compatible);
    uint16_t second = MountStrong(strong);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);

    // The two volumes get different patterns, so a read served from the wrong container cannot
    // pass.
    const std::vector<uint8_t> a = Pattern(8192, 1), b = Pattern(8192, 2);
    ASSERT_STATUS(STATUS_SUCCESS, Write(first, 4096, a));
    ASSERT_STATUS(STATUS_SUCCESS, Write(second, 4096, b));

    // The strong container holds the sectors under XTS with their volume sector numbers.
    XTS_CONTEXT context{};
    ASSERT_EQ(XtsSetKey(xtsKey_.data(), &context), 0);
    std::vector<uint8_t> expected(b.size());
    // The tweak of the first sector is the volume sector number of byte 4096, and the run covers
    // b.size() / kSectorSize sectors. The ciphertext is looked for at kFirstChunkOffset + 4096
    // because this is the strong volume's first write, so its chunk takes the first slot after the
    // header.
    XtsEncryptSectors(context, 4096 / kSectorSize, b.data(), expected.data(), b.size() / kSectorSize);
    EXPECT_EQ(ReadFileBytes(strong.path, kFirstChunkOffset + 4096, b.size()), expected);

    const ControlResult query = Query(second);
    ASSERT_EQ(query.output.size(), sizeof(OPEN_VOLUME_INFORMATION));
    OPEN_VOLUME_INFORMATION volume;
    std::memcpy(&volume, query.output.data(), sizeof(volume));
    EXPECT_EQ(volume.VolumeKind, kVolumeKindStrong);
    // For a strong volume, the query reports Key as 32 zero bytes rather than key material.
    EXPECT_EQ(std::vector<uint8_t>(volume.Key, volume.Key + 32), std::vector<uint8_t>(32, 0));

    ASSERT_STATUS(STATUS_SUCCESS, Unmount(first));
    ASSERT_STATUS(STATUS_SUCCESS, Unmount(second));
    // Remounting in the opposite order may hand out the device numbers differently. The reads
    // below must still come from the right container.
    second = MountStrong(strong);
    first = MountNew(compatible);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    std::vector<uint8_t> back(8192);
    ASSERT_STATUS(STATUS_SUCCESS, Read(first, 4096, back));
    EXPECT_EQ(back, a);
    ASSERT_STATUS(STATUS_SUCCESS, Read(second, 4096, back));
    EXPECT_EQ(back, b);
    // Offset 1 << 20 was never written, so the read must return zeros, not decrypted garbage.
    ASSERT_STATUS(STATUS_SUCCESS, Read(second, 1 << 20, back));
    EXPECT_EQ(back, std::vector<uint8_t>(8192, 0)) << "never written: zeros";
    Unmount(first);
    Unmount(second);
}

TEST_F(StrongMountTest, MalformedStrongRequestsAreRefusedAndTheDeviceStaysFree) {
    const TestContainer container = MakeContainer("a.kvx");
    const uint16_t device = Allocate(false);
    STRONG_MOUNT_REQUEST request = StrongRequestFor(device, container);
    // sizeof(MOUNT_REQUEST) sends only the compatible-size prefix, so KeyTail is missing entirely.
    EXPECT_STATUS(STATUS_INVALID_PARAMETER, MountBytes(&request, sizeof(MOUNT_REQUEST))) << "no key tail";
    EXPECT_STATUS(STATUS_INVALID_PARAMETER, MountBytes(&request, sizeof(request) - 1)) << "a byte short";

    STRONG_MOUNT_REQUEST unknown = request;
    // VolumeKind 2 is refused as an unknown kind, even though the request has full length.
    unknown.Request.Volume.VolumeKind = 2;
    EXPECT_STATUS(STATUS_INVALID_PARAMETER, MountBytes(&unknown, sizeof(unknown)));

    STRONG_MOUNT_REQUEST equalHalves = request;
    // Copying the first key half into KeyTail makes both halves of the XTS key equal. The driver
    // refuses that.
    std::memcpy(equalHalves.KeyTail, equalHalves.Request.Volume.Key, 32);
    EXPECT_STATUS(STATUS_INVALID_PARAMETER, MountBytes(&equalHalves, sizeof(equalHalves)));

    // After every refusal the device still has no media and no descriptor to the container is left
    // open. The unaltered request then mounts on that same device.
    EXPECT_STATUS(STATUS_NO_MEDIA, Query(device).status);
    EXPECT_EQ(OpenDescriptorsTo(container.path), 0);
    EXPECT_STATUS(STATUS_SUCCESS, MountBytes(&request, sizeof(request)));
    Unmount(device);
}

}  // namespace

namespace {

// A strong volume written with zeros from end to end leaves no 16-byte block repeated
// anywhere in its container's chunks.
TEST_F(StrongMountTest, ZeroFilledVolumeRepeatsNoBlockInItsContainer) {
    // The volume is 2 MiB, written as two 1 MiB runs of zeros, so every chunk is allocated and
    // fully covered.
    const uint64_t volumeSize = 2 * kTestMiB;
    const TestContainer container = MakeContainer("zeros.kvx", volumeSize, 3);
    const uint16_t device = MountStrong(container);
    ASSERT_NE(device, 0);
    const std::vector<uint8_t> zeros(kTestMiB, 0);
    for (uint64_t offset = 0; offset < volumeSize; offset += zeros.size()) {
        ASSERT_STATUS(STATUS_SUCCESS, Write(device, static_cast<int64_t>(offset), zeros));
    }
    Unmount(device);
    // The container must be exactly the header plus the volume: no chunk is allocated twice and
    // none is left out.
    ASSERT_EQ(std::filesystem::file_size(container.path), kFirstChunkOffset + volumeSize);
    const std::vector<uint8_t> stored = ReadFileBytes(container.path, kFirstChunkOffset, volumeSize);
    std::set<std::string> blocks;
    // Each 16-byte block goes into the set as a string, so equal ciphertext blocks would collapse
    // into one entry.
    for (size_t at = 0; at < stored.size(); at += 16) blocks.emplace(stored.begin() + at, stored.begin() + at + 16);
    // For 2 MiB stored, 131072 distinct blocks are expected. A single repeat anywhere makes the
    // set smaller.
    EXPECT_EQ(blocks.size(), stored.size() / 16);
}

}  // namespace
