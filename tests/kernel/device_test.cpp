/*
 * Tests the kernel's device objects. IoCreateDevice links each new device at the head of its
 * driver's DeviceObject list, and IoDeleteDevice unlinks it and drops its name.
 * kernel::ResolveDeviceObject finds a named device only once it is no longer initialising. An
 * extension is zeroed memory of the asked size, into which IoConstructDeviceExtension may build
 * one typed object, destroyed with the device. kernel::LoadedDriver::Load runs a DriverEntry and
 * clears the initialising flag of the devices it made; on unload or a failed entry, it deletes the
 * devices left behind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/kernel/kernel.h"
#include "tests/kernel/kernel_fixture.h"

namespace {

class DeviceTest : public KernelTest {
protected:
    // Follows the singly linked list from driver.DeviceObject through NextDevice, so the vector
    // keeps the list's own order.
    static std::vector<PDEVICE_OBJECT> DeviceList(const DRIVER_OBJECT& driver) {
        std::vector<PDEVICE_OBJECT> devices;
        for (PDEVICE_OBJECT device = driver.DeviceObject; device; device = device->NextDevice) {
            devices.push_back(device);
        }
        return devices;
    }
};

TEST_F(DeviceTest, ListHoldsTheMostRecentDeviceFirstAndDeletionUnlinks) {
    DRIVER_OBJECT driver;
    PDEVICE_OBJECT first = nullptr, second = nullptr, third = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, IoCreateDevice(&driver, 0, u"\\Device\\One", FILE_DEVICE_DISK, 0, FALSE, &first));
    // An empty name makes an unnamed device, which still joins the list.
    ASSERT_STATUS(STATUS_SUCCESS, IoCreateDevice(&driver, 0, u"", FILE_DEVICE_DISK, 0, FALSE, &second));
    ASSERT_STATUS(STATUS_SUCCESS, IoCreateDevice(&driver, 0, u"\\Device\\Three", FILE_DEVICE_DISK, 0, FALSE, &third));
    // Each creation goes to the head: creating One, then the unnamed one, then Three gives Three,
    // unnamed, One.
    EXPECT_EQ(DeviceList(driver), (std::vector<PDEVICE_OBJECT>{third, second, first}));

    // Deleting the middle entry must relink Three straight to One.
    IoDeleteDevice(second);
    EXPECT_EQ(DeviceList(driver), (std::vector<PDEVICE_OBJECT>{third, first}));
    IoDeleteDevice(third);
    EXPECT_EQ(DeviceList(driver), (std::vector<PDEVICE_OBJECT>{first}));
    PDEVICE_OBJECT found = nullptr;
    // Deleting Three also removed its name, so resolving it reports the name as not found.
    EXPECT_STATUS(STATUS_OBJECT_NAME_NOT_FOUND, kernel::ResolveDeviceObject(u"\\Device\\Three", &found));
    IoDeleteDevice(first);
    EXPECT_TRUE(DeviceList(driver).empty());
}

TEST_F(DeviceTest, NewDeviceCarriesWhatWasAskedAndStartsInitialising) {
    DRIVER_OBJECT driver;
    PDEVICE_OBJECT device = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, IoCreateDevice(&driver, 100, u"\\Device\\Disk", FILE_DEVICE_DISK,
                                                 FILE_READ_ONLY_DEVICE, TRUE, &device));
    EXPECT_EQ(device->DriverObject, &driver);
    EXPECT_EQ(device->DeviceType, FILE_DEVICE_DISK);
    EXPECT_EQ(device->Characteristics.load(), FILE_READ_ONLY_DEVICE);
    // Passing TRUE for exclusivity adds DO_EXCLUSIVE, beside the initialising flag that every new
    // device starts with.
    EXPECT_EQ(device->Flags.load(), DO_DEVICE_INITIALIZING | DO_EXCLUSIVE);
    // Nobody can open a device that is still being set up.
    PDEVICE_OBJECT found = nullptr;
    // The name exists, so the refusal is STATUS_NO_SUCH_DEVICE rather than name not found.
    EXPECT_STATUS(STATUS_NO_SUCH_DEVICE, kernel::ResolveDeviceObject(u"\\Device\\Disk", &found));

    const auto* extension = static_cast<const uint8_t*>(device->DeviceExtension);
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(extension) % kDeviceExtensionAlignment, 0u);
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(extension[i], 0) << "byte " << i;
    IoDeleteDevice(device);
}

TEST_F(DeviceTest, NameInUseOrMissingDirectoryIsRefusedAndLeavesNoDevice) {
    DRIVER_OBJECT driver;
    PDEVICE_OBJECT device = nullptr, other = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, IoCreateDevice(&driver, 0, u"\\Device\\Disk", FILE_DEVICE_DISK, 0, FALSE, &device));
    // Names compare without regard to case, so DISK collides with Disk.
    EXPECT_STATUS(STATUS_OBJECT_NAME_COLLISION,
                  IoCreateDevice(&driver, 0, u"\\Device\\DISK", FILE_DEVICE_DISK, 0, FALSE, &other));
    // The directory \Device\Nimbrel does not exist, so the name has nowhere to go.
    EXPECT_STATUS(STATUS_OBJECT_PATH_NOT_FOUND,
                  IoCreateDevice(&driver, 0, u"\\Device\\Nimbrel\\Disk0", FILE_DEVICE_DISK, 0, FALSE, &other));
    // Neither refusal added a device to the list.
    EXPECT_EQ(DeviceList(driver), (std::vector<PDEVICE_OBJECT>{device}));
    IoDeleteDevice(device);
}

// alive counts instances constructed minus those destroyed, so a test can see whether
// IoDeleteDevice ran the destructor; owned gives that destructor work whose omission ASan reports.
struct CountedExtension {
    static inline int alive = 0;
    explicit CountedExtension(int value) : value(value) { ++alive; }
    ~CountedExtension() { --alive; }
    int value;
    std::unique_ptr<int> owned = std::make_unique<int>(7);  // leaks under ASan if never destroyed
    alignas(32) uint8_t aligned[32] = {};
};

TEST_F(DeviceTest, ExtensionBuiltInPlaceIsDestroyedByIoDeleteDevice) {
    DRIVER_OBJECT driver;
    PDEVICE_OBJECT device = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS,
                  IoCreateDevice(&driver, sizeof(CountedExtension), u"", FILE_DEVICE_DISK, 0, FALSE, &device));
    // Builds CountedExtension inside the device's extension, forwarding 42 to its constructor.
    auto* extension = IoConstructDeviceExtension<CountedExtension>(device, 42);
    ASSERT_EQ(static_cast<void*>(extension), device->DeviceExtension);
    EXPECT_EQ(extension->value, 42);
    EXPECT_EQ(CountedExtension::alive, 1);
    // A second build on the same device returns nullptr and constructs nothing, so alive stays 1.
    EXPECT_EQ(IoConstructDeviceExtension<CountedExtension>(device, 1), nullptr) << "built once";
    IoDeleteDevice(device);
    EXPECT_EQ(CountedExtension::alive, 0);
}

TEST_F(DeviceTest, ExtensionThatDoesNotFitIsNotBuilt) {
    DRIVER_OBJECT driver;
    PDEVICE_OBJECT device = nullptr;
    // One byte short of sizeof(CountedExtension), so the build must be refused rather than run
    // past the extension.
    ASSERT_STATUS(STATUS_SUCCESS, IoCreateDevice(&driver, sizeof(CountedExtension) - 1, u"", FILE_DEVICE_DISK, 0,
                                                 FALSE, &device));
    EXPECT_EQ(IoConstructDeviceExtension<CountedExtension>(device, 1), nullptr);
    EXPECT_EQ(CountedExtension::alive, 0);
    IoDeleteDevice(device);
}

// Test drivers: DriverEntry is a plain function, so they keep their few facts here.
PDEVICE_OBJECT laterDevice = nullptr;
// Set by the unload routine, which cannot capture, so the test can see that destroying the loaded
// driver ran it.
bool unloadCalled = false;

// Makes two named devices, stopping at the first failure, and installs an unload routine that
// deletes neither.
NTSTATUS EntryMakingTwoDevices(PDRIVER_OBJECT driver, std::u16string_view) {
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, 0, u"\\Device\\First", FILE_DEVICE_DISK, 0, FALSE, &device);
    if (NT_SUCCESS(status)) status = IoCreateDevice(driver, 0, u"\\Device\\Second", FILE_DEVICE_DISK, 0, FALSE, &device);
    driver->DriverUnload = [](PDRIVER_OBJECT) { unloadCalled = true; };  // leaves its devices behind
    return status;
}

NTSTATUS EntryThatFails(PDRIVER_OBJECT driver, std::u16string_view) {
    PDEVICE_OBJECT device = nullptr;
    // Makes a device and then fails anyway, so Load must delete that device itself.
    IoCreateDevice(driver, 16, u"\\Device\\Abandoned", FILE_DEVICE_DISK, 0, FALSE, &device);
    return STATUS_INSUFFICIENT_RESOURCES;
}

TEST_F(DeviceTest, DevicesMadeDuringDriverEntryAreReadyAfterItAndLaterOnesAreNot) {
    // Reset, since the global keeps its value from any earlier run.
    unloadCalled = false;
    {
        std::unique_ptr<kernel::LoadedDriver> driver;
        ASSERT_STATUS(STATUS_SUCCESS, kernel::LoadedDriver::Load(EntryMakingTwoDevices, u"\\Driver\\Test", u"", &driver));
        // Load cleared DO_DEVICE_INITIALIZING on each device made during DriverEntry.
        for (PDEVICE_OBJECT device : DeviceList(*driver->Object())) {
            EXPECT_FALSE(device->Flags & DO_DEVICE_INITIALIZING);
        }
        PDEVICE_OBJECT found = nullptr;
        ASSERT_STATUS(STATUS_SUCCESS, kernel::ResolveDeviceObject(u"\\Device\\First", &found));
        // A successful resolve hands back a reference, which the test releases here.
        ObfDereferenceObject(found);

        ASSERT_STATUS(STATUS_SUCCESS, IoCreateDevice(driver->Object(), 0, u"\\Device\\Later", FILE_DEVICE_DISK, 0,
                                                     FALSE, &laterDevice));
        EXPECT_TRUE(laterDevice->Flags & DO_DEVICE_INITIALIZING) << "the driver clears it itself";
    }
    // Leaving the scope destroyed the LoadedDriver, which called DriverUnload.
    EXPECT_TRUE(unloadCalled);
    PDEVICE_OBJECT found = nullptr;
    EXPECT_STATUS(STATUS_OBJECT_NAME_NOT_FOUND, kernel::ResolveDeviceObject(u"\\Device\\First", &found))
        << "devices the unload left are deleted";
}

TEST_F(DeviceTest, FailedDriverEntryIsNotLoadedAndLeavesNoDevice) {
    std::unique_ptr<kernel::LoadedDriver> driver;
    EXPECT_STATUS(STATUS_INSUFFICIENT_RESOURCES, kernel::LoadedDriver::Load(EntryThatFails, u"\\Driver\\Test", u"", &driver));
    EXPECT_EQ(driver, nullptr);
    PDEVICE_OBJECT found = nullptr;
    EXPECT_STATUS(STATUS_OBJECT_NAME_NOT_FOUND, kernel::ResolveDeviceObject(u"\\Device\\Abandoned", &found));
}

}  // namespace
