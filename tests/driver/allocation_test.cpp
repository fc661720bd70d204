/*
 * Tests of how device 0 hands out volume device numbers and answers the driver's private requests.
 * Allocate asks device 0 for a free device of a writable or read-only kind. DeviceCount starts at
 * 1, so it counts device 0 too. The tests follow both through allocation, mount and unmount, and
 * check that refused requests return no data and create no device.
 */
#include <gtest/gtest.h>

#include <vector>

#include "formats/control_codes.h"
#include "tests/driver/driver_fixture.h"

namespace {

using AllocationTest = DriverTest;

// Reads a device's characteristics by name, or returns all bits set when the name does not
// resolve.
ULONG CharacteristicsOf(uint16_t number) {
    PDEVICE_OBJECT device = nullptr;
    if (!NT_SUCCESS(kernel::ResolveDeviceObject(DiskName(number), &device))) return ~0u;
    // Adopt takes over the reference the resolve returned, so it is released when the function
    // returns, after Characteristics has been read.
    const auto held = kernel::ObjectRef<DEVICE_OBJECT>::Adopt(device);
    return device->Characteristics;
}

// The count goes from 1 (device 0 alone) to 2. The second allocation finds device 1 still free
// because nothing was mounted on it.
TEST_F(AllocationTest, FirstAllocationCreatesDevice1AndASecondWithoutMountReturnsItAgain) {
    EXPECT_EQ(DeviceCount(), 1);
    EXPECT_EQ(Allocate(false), 1);
    EXPECT_EQ(DeviceCount(), 2);
    EXPECT_EQ(Allocate(false), 1) << "an allocation reserves nothing";
    EXPECT_EQ(DeviceCount(), 2);
    EXPECT_EQ(CharacteristicsOf(1) & FILE_READ_ONLY_DEVICE, 0u);
    auto volume = Open(DiskName(1));
    EXPECT_TRUE(volume) << "a new volume device is ready for opens";
}

// Device 1 is writable, so a read-only request must create device 2. Each kind then keeps
// returning its own device, and the count ends at 3.
TEST_F(AllocationTest, ReadOnlyAllocationCreatesDeviceOfTheReadOnlyKindBeforeAnyMount) {
    ASSERT_EQ(Allocate(false), 1);
    EXPECT_EQ(Allocate(true), 2) << "only a writable device was free";
    EXPECT_TRUE(CharacteristicsOf(2) & FILE_READ_ONLY_DEVICE);
    EXPECT_EQ(Allocate(true), 2);
    EXPECT_EQ(Allocate(false), 1);
    EXPECT_EQ(DeviceCount(), 3);
}

// After both unmounts, devices 1 and 2 are both free and writable. The later-created device 2 is
// returned, and no new device is made.
TEST_F(AllocationTest, MostRecentlyCreatedFreeDeviceOfTheKindComesFirst) {
    const TestContainer first = MakeContainer("first.kvx", 2 * kTestGiB, 1);
    const TestContainer second = MakeContainer("second.kvx", 2 * kTestGiB, 2);
    ASSERT_EQ(MountNew(first), 1);
    ASSERT_EQ(MountNew(second), 2) << "device 1 holds media";
    ASSERT_STATUS(STATUS_SUCCESS, Unmount(1));
    EXPECT_EQ(Allocate(false), 1);
    ASSERT_STATUS(STATUS_SUCCESS, Unmount(2));
    EXPECT_EQ(Allocate(false), 2);
    EXPECT_EQ(DeviceCount(), 3);
}

// Each case is refused before anything is done, either by the dispatcher for the device it reached
// or by the handler for the size or number it carried.
TEST_F(AllocationTest, PrivateRequestsRefusedByTheDispatcherOrTheHandler) {
    ASSERT_EQ(Allocate(false), 1);
    // 77 names no device; only devices 0 and 1 exist here.
    const uint16_t zero = 0, one = 1, missing = 77;
    const uint8_t oneByte = 0;
    struct Case {
        const char* what;
        std::u16string device;
        ULONG code;
        std::span<const uint8_t> input;
        ULONG outputLength;
        NTSTATUS expected;
    };
    const std::vector<Case> cases = {
        {"allocation on a volume device", DiskName(1), IOCTL_VDISK_ALLOCATE_DEVICE, BytesOf(zero), 2,
         STATUS_NO_SUCH_DEVICE},
        {"count on a volume device", DiskName(1), IOCTL_VDISK_DEVICE_COUNT, {}, 2, STATUS_NO_SUCH_DEVICE},
        {"allocation with one input byte", u"\\??\\NimbrelA", IOCTL_VDISK_ALLOCATE_DEVICE, BytesOf(oneByte), 2,
         STATUS_INVALID_PARAMETER},
        {"allocation with one output byte", u"\\??\\NimbrelA", IOCTL_VDISK_ALLOCATE_DEVICE, BytesOf(zero), 1,
         STATUS_INVALID_PARAMETER},
        {"count with one output byte", u"\\??\\NimbrelA", IOCTL_VDISK_DEVICE_COUNT, {}, 1, STATUS_INVALID_PARAMETER},
        {"mount with one input byte", u"\\??\\NimbrelA", IOCTL_VDISK_MOUNT, BytesOf(oneByte), 0,
         STATUS_INVALID_PARAMETER},
        {"unmount with one input byte", u"\\??\\NimbrelA", IOCTL_VDISK_UNMOUNT, BytesOf(oneByte), 0,
         STATUS_INVALID_PARAMETER},
        {"query with one input byte", u"\\??\\NimbrelA", IOCTL_VDISK_QUERY_VOLUME, BytesOf(oneByte), 1072,
         STATUS_INVALID_PARAMETER},
        {"unmount of a device that does not exist", u"\\??\\NimbrelA", IOCTL_VDISK_UNMOUNT, BytesOf(missing), 0,
         STATUS_NO_SUCH_DEVICE},
        {"query of a device that does not exist", DiskName(1), IOCTL_VDISK_QUERY_VOLUME, BytesOf(missing), 1072,
         STATUS_NO_SUCH_DEVICE},
        {"query of device 0", u"\\??\\NimbrelA", IOCTL_VDISK_QUERY_VOLUME, BytesOf(zero), 1072, STATUS_NO_MEDIA},
        {"query of a device without media", u"\\??\\NimbrelA", IOCTL_VDISK_QUERY_VOLUME, BytesOf(one), 1072,
         STATUS_NO_MEDIA},
        {"unmount of a device without media", u"\\??\\NimbrelA", IOCTL_VDISK_UNMOUNT, BytesOf(one), 0, STATUS_NO_MEDIA},
    };
    // A refusal must also leave Information at 0, so no output bytes are reported to the caller.
    for (const Case& c : cases) {
        const ControlResult result = Control(c.device, c.code, c.input, c.outputLength);
        EXPECT_STATUS(c.expected, result.status) << c.what;
        EXPECT_EQ(result.information, 0u) << c.what;
    }
    // 2 is device 0 plus device 1, as before the loop.
    EXPECT_EQ(DeviceCount(), 2) << "no refused request issued a number";
}

// The query and the unmount carry the number 1 in their input and reach device 1 directly. They
// succeed as if sent to device 0, and the later Query through device 0 confirms the unmount took
// effect.
TEST_F(AllocationTest, PrivateRequestsAreRoutedByTheNumberTheyCarry) {
    const uint16_t device = MountNew(MakeContainer("a.kvx"));
    ASSERT_EQ(device, 1);
    // Sent to device 1 itself rather than to the control device: the same answer.
    const ControlResult result =
        Control(DiskName(1), IOCTL_VDISK_QUERY_VOLUME, BytesOf(device), sizeof(OPEN_VOLUME_INFORMATION));
    EXPECT_STATUS(STATUS_SUCCESS, result.status);
    EXPECT_EQ(result.information, sizeof(OPEN_VOLUME_INFORMATION));
    EXPECT_STATUS(STATUS_SUCCESS, Control(DiskName(1), IOCTL_VDISK_UNMOUNT, BytesOf(device), 0).status);
    EXPECT_STATUS(STATUS_NO_MEDIA, Query(1).status);
}

}  // namespace
