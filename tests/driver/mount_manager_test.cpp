/*
 * Checks, with the fake mount manager loaded beside the driver, the exact bytes the driver sends
 * it: an arrival notice and a create-point request on mount, and a delete-points request on
 * unmount and on unload. It also checks that these go out without impersonating the mounting
 * client, and which link names devices past Z get. Queued writes, an unmount held inside the mount
 * manager and a later read must complete in the order they arrived. Bytes, Utf16Bytes and Concat
 * build expected buffers from little-endian 16-bit words and raw UTF-16 text; CompletionLog
 * records asynchronous completions in order.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "driver/kernel/nimbrel_names.h"
#include "formats/control_codes.h"
#include "platform/kernel/control_codes.h"
#include "platform/kernel/security.h"
#include "tests/driver/driver_fixture.h"

namespace {

// Each word is written low byte first, so Bytes({42}) is {42, 0} and four words give 8 bytes.
std::vector<uint8_t> Bytes(std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> bytes;
    for (uint16_t word : words) {
        bytes.push_back(static_cast<uint8_t>(word));
        bytes.push_back(static_cast<uint8_t>(word >> 8));
    }
    return bytes;
}

// Copies the string's code units as their in-memory bytes with no terminator; 20 characters give
// 40 bytes.
std::vector<uint8_t> Utf16Bytes(std::u16string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return {bytes, bytes + text.size() * sizeof(char16_t)};
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

using MountManagerTest = DriverWithMountManagerTest;

TEST_F(MountManagerTest, MountAnnouncesTheVolumeAndUnmountDeletesItsMountPointByteForByte) {
    const uint16_t device = MountNew(MakeContainer("a.kvx"));
    ASSERT_EQ(device, 1);
    const std::u16string deviceName = u"\\Device\\Nimbrel\\Disk1";  // 42 bytes
    const std::u16string linkName = u"\\DosDevices\\NimbrelB";      // 40 bytes

    std::vector<MountManagerRequest> requests = mountManager()->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].code, IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION);
    // Arrival input: the 16-bit length 42, then the 21-character device name, 44 bytes in all.
    EXPECT_EQ(requests[0].input, Concat({Bytes({42}), Utf16Bytes(deviceName)}));
    EXPECT_EQ(requests[0].outputLength, 0u);
    // The arriving volume answered the mount manager's query while its own thread was
    // still announcing it.
    EXPECT_STATUS(STATUS_SUCCESS, requests[0].deviceNameQuery);
    EXPECT_EQ(requests[0].deviceNameAnswered, deviceName);

    EXPECT_EQ(requests[1].code, IOCTL_MOUNTMGR_CREATE_POINT);
    // Create-point input: link offset 8, just past the four 16-bit header fields; link length 40;
    // device name offset 8 + 40 = 48; device length 42. The link and then the device name follow,
    // 90 bytes in all.
    EXPECT_EQ(requests[1].input, Concat({Bytes({8, 40, 8 + 40, 42}), Utf16Bytes(linkName), Utf16Bytes(deviceName)}));
    EXPECT_EQ(requests[1].outputLength, 0u);

    ASSERT_STATUS(STATUS_SUCCESS, Unmount(device));
    requests = mountManager()->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].code, IOCTL_MOUNTMGR_DELETE_POINTS);
    // MOUNTMGR_MOUNT_POINT: link offset 24 (32 bits) and length, no unique ID, no device name.
    EXPECT_EQ(requests[2].input, Concat({Bytes({24, 0, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Utf16Bytes(linkName)}));
    EXPECT_EQ(requests[2].outputLength, 300u);
}

TEST_F(MountManagerTest, UnloadWithTwoMountedVolumesClosesBothAndRemovesTheirMountPoints) {
    const TestContainer first = MakeContainer("first.kvx", 2 * kTestGiB, 1);
    const TestContainer second = MakeContainer("second.kvx", 2 * kTestGiB, 2);
    ASSERT_EQ(MountNew(first), 1);
    ASSERT_EQ(MountNew(second), 2);
    ASSERT_GT(OpenDescriptorsTo(first.path), 0);

    UnloadDriver();  // also checks that no device, link, directory or descriptor is left

    std::vector<std::vector<uint8_t>> deleted;
    for (const MountManagerRequest& request : mountManager()->RequestsWithCode(IOCTL_MOUNTMGR_DELETE_POINTS)) {
        deleted.push_back(std::vector<uint8_t>(request.input.begin() + 24, request.input.end()));
    }
    EXPECT_EQ(deleted.size(), 2u);
    // Devices 1 and 2 have links NimbrelB and NimbrelC. The order of the two deletions is not
    // checked, hence the search.
    EXPECT_NE(std::find(deleted.begin(), deleted.end(), Utf16Bytes(u"\\DosDevices\\NimbrelB")), deleted.end());
    EXPECT_NE(std::find(deleted.begin(), deleted.end(), Utf16Bytes(u"\\DosDevices\\NimbrelC")), deleted.end());
    for (const TestContainer* container : {&first, &second}) {
        const std::filesystem::path moved = container->path.string() + ".moved";
        std::filesystem::rename(container->path, moved);
        EXPECT_TRUE(std::filesystem::remove(moved));
    }
}

TEST_F(MountManagerTest, VolumeIsAnnouncedWithTheHostsRightsNotTheCallers) {
    if (!RunningAsRoot()) GTEST_SKIP() << "acting as another user needs root";
    const TestContainer container = MakeContainer("a.kvx");
    std::filesystem::permissions(container.path,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    const uint16_t device = Allocate(false);
    {
        // The identity applies only inside this block, so the mount is requested under it.
        ClientIdentityScope nobody({65534, 65534, {}});
        ASSERT_STATUS(STATUS_SUCCESS, Mount(device, container));
    }
    const std::vector<MountManagerRequest> requests = mountManager()->Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Neither the arrival nor the create-point request is sent while impersonating, even though a
    // client identity asked for the mount.
    for (const MountManagerRequest& request : requests) EXPECT_FALSE(request.senderImpersonating);
}

TEST_F(MountManagerTest, DevicesPastTheAlphabetGetLinkNamesOfSeveralLetters) {
    const struct {
        uint16_t device;
        std::u16string_view link;
    } cases[] = {
        {0, u"\\DosDevices\\NimbrelA"},     {25, u"\\DosDevices\\NimbrelZ"},    {26, u"\\DosDevices\\NimbrelAA"},
        {27, u"\\DosDevices\\NimbrelAB"},   {51, u"\\DosDevices\\NimbrelAZ"},   {52, u"\\DosDevices\\NimbrelBA"},
        {701, u"\\DosDevices\\NimbrelZZ"},  {702, u"\\DosDevices\\NimbrelAAA"}, {65534, u"\\DosDevices\\NimbrelCRXO"},
    };
    // Letters are the bijective base-26 digits of device + 1. For 27 that is 28 = 1·26 + 2, giving
    // A then B: NimbrelAB.
    for (const auto& c : cases) EXPECT_TRUE(VolumeLinkName(c.device) == c.link) << c.device;

    // Device 27 (once a backslash) is announced and suggests its link under that name.
    const TestContainer container = MakeContainer("shared.kvx");
    uint16_t device = 0;
    // Device 0 is the control device, so 27 mounts take devices 1 to 27 in order.
    for (int mounted = 0; mounted < 27; ++mounted) {
        device = Allocate(true);  // read-only mounts may share the container
        ASSERT_STATUS(STATUS_SUCCESS, Mount(device, container)) << device;
    }
    ASSERT_EQ(device, 27);
    const std::vector<uint8_t> link = Utf16Bytes(u"\\DosDevices\\NimbrelAB");
    const std::vector<MountManagerRequest> points = mountManager()->RequestsWithCode(IOCTL_MOUNTMGR_CREATE_POINT);
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(std::vector<uint8_t>(points.back().input.begin() + 8, points.back().input.begin() + 8 + link.size()),
              link);
    const ControlResult suggested = Control(DiskName(27), IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME, {}, 256);
    ASSERT_STATUS(STATUS_SUCCESS, suggested.status);
    // The name starts at byte 4 of MOUNTDEV_SUGGESTED_LINK_NAME, after its boolean flag and its
    // 16-bit name length.
    EXPECT_EQ(std::vector<uint8_t>(suggested.output.begin() + 4, suggested.output.begin() + 4 + link.size()), link);
}

// Completions of asynchronously sent requests, in the order they happened.
class CompletionLog {
public:
    kernel::IrpCompletionCallback Entry(std::string tag) {
        // The log must outlive every IRP sent with one of its callbacks; the test waits for all of
        // them before the log goes out of scope.
        return [this, tag](kernel::IrpPtr irp) {
            std::lock_guard lock(mutex_);
            entries_.push_back({tag, irp->IoStatus.Status});
            done_.notify_all();
        };
    }
    // Blocks with no timeout until at least count entries exist, then returns a copy of all of
    // them.
    std::vector<std::pair<std::string, NTSTATUS>> WaitFor(size_t count) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return entries_.size() >= count; });
        return entries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<std::pair<std::string, NTSTATUS>> entries_;
};

// A burst of writes, an unmount and a read queued on one device are served in that
// order; the read, queued while the volume was still mounted, finds it gone.
TEST_F(MountManagerTest, QueuedRequestsAreServedInArrivalOrderAcrossAnUnmount) {
    const TestContainer container = MakeContainer("a.kvx");
    const uint16_t device = MountNew(container);
    ASSERT_NE(device, 0);
    auto volume = Open(DiskName(device));
    auto control = Open(u"\\??\\NimbrelA");
    ASSERT_TRUE(volume && control);

    CompletionLog log;
    constexpr int kWrites = 8;
    constexpr uint32_t kWriteLength = 128 * 1024;
    std::vector<std::vector<uint8_t>> buffers;
    // Each buffer gets its own pattern seed, 100 + i, so the read-back below can tell one write
    // from another.
    for (int i = 0; i < kWrites; ++i) buffers.push_back(Pattern(kWriteLength, 100 + i));
    for (int i = 0; i < kWrites; ++i) {
        // Writes of 128 KiB start 3 MiB apart, at 0, 3, …, 21 MiB, so none overlap.
        kernel::IrpPtr irp = kernel::BuildReadWriteIrp(IRP_MJ_WRITE, volume->DeviceObject, buffers[i].data(),
                                                       kWriteLength, int64_t{i} * 3 * kMiB, volume.get());
        kernel::SendIrpAsync(volume->DeviceObject, std::move(irp), log.Entry("write"));
    }

    // The unmount stops inside the mount manager, before the volume is let go of.
    mountManager()->HoldDeletePoints();
    kernel::IrpPtr unmount = kernel::BuildDeviceControlIrp(control->DeviceObject, IOCTL_VDISK_UNMOUNT,
                                                           std::as_bytes(std::span(&device, 1)), 0, control.get());
    kernel::SendIrpAsync(control->DeviceObject, std::move(unmount), log.Entry("unmount"));
    // Once the held request is waiting, the unmount is known to be in progress, so the read below
    // arrives after it.
    ASSERT_TRUE(mountManager()->WaitForHeldDeletePoints());

    std::vector<uint8_t> readBuffer(512);
    kernel::IrpPtr read =
        kernel::BuildReadWriteIrp(IRP_MJ_READ, volume->DeviceObject, readBuffer.data(), 512, 0, volume.get());
    EXPECT_STATUS(STATUS_PENDING, kernel::SendIrpAsync(volume->DeviceObject, std::move(read), log.Entry("read")))
        << "queued: the volume was still mounted";
    // Releasing the hold lets the unmount finish, and the read queued behind it is then served.
    mountManager()->ReleaseDeletePoints();

    // 8 writes, the unmount and the read make 10 entries.
    const auto entries = log.WaitFor(kWrites + 2);
    ASSERT_EQ(entries.size(), size_t{kWrites + 2});
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(entries[i].first, "write");
        EXPECT_STATUS(STATUS_SUCCESS, entries[i].second);
    }
    EXPECT_EQ(entries[kWrites].first, "unmount");
    EXPECT_STATUS(STATUS_SUCCESS, entries[kWrites].second);
    EXPECT_EQ(entries[kWrites + 1].first, "read");
    // The read is served after the unmount, so it finds no media.
    EXPECT_STATUS(STATUS_NO_MEDIA_IN_DEVICE, entries[kWrites + 1].second);

    // Every write had reached the container before the unmount.
    ASSERT_STATUS(STATUS_SUCCESS, Mount(device, container));
    for (int i = 0; i < kWrites; ++i) {
        std::vector<uint8_t> readBack(kWriteLength);
        ASSERT_STATUS(STATUS_SUCCESS, Read(device, int64_t{i} * 3 * kMiB, readBack));
        EXPECT_EQ(readBack, buffers[i]) << "write " << i;
    }
}

}  // namespace
