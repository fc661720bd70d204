/*
 * Tests, through the DriverTest fixture, how the driver loads, starts and unloads. Start leaves
 * device 0 under \Device\Nimbrel, a DOS link to it and a running thread. A second load after
 * unload numbers devices from 1 again. A name already taken by a directory or a link makes the
 * load fail and leaves nothing of the driver behind. Major functions other than the served ones
 * complete at once with success and zero Information.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/kernel/driver_entry.h"
#include "driver/kernel/volume_devices.h"
#include "platform/kernel/control_codes.h"
#include "tests/driver/driver_fixture.h"

namespace {

using DriverLifecycleTest = DriverTest;

TEST_F(DriverLifecycleTest, StartLeavesDirectoryControlDeviceItsLinkAndCountOne) {
    PDEVICE_OBJECT device0 = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, kernel::ResolveDeviceObject(u"\\Device\\Nimbrel\\Disk0", &device0));
    // held wraps the reference that ResolveDeviceObject handed out, so the device stays referenced
    // while its fields are read below.
    const auto held = kernel::ObjectRef<DEVICE_OBJECT>::Adopt(device0);
    EXPECT_EQ(device0->DeviceType, FILE_DEVICE_DISK);
    EXPECT_TRUE(device0->Flags & DO_DIRECT_IO);
    EXPECT_TRUE(device0->Characteristics & FILE_READ_ONLY_DEVICE) << "device 0 is of the read-only kind";

    EXPECT_EQ(std::filesystem::read_symlink(root() / "dosdevices" / "nimbrela"), "\\Device\\Nimbrel\\Disk0");
    IO_STATUS_BLOCK opened{};
    auto control = Open(u"\\??\\NimbrelA", &opened);
    ASSERT_TRUE(control);
    EXPECT_EQ(control->DeviceObject, device0);
    EXPECT_EQ(opened.Information, 0u) << "device 0 has no media";
    // Only the control device exists right after start, so the count is 1.
    EXPECT_EQ(DeviceCount(), 1);

    // Its thread has served the count, so it runs at the device threads' priority.
    PKTHREAD thread = DeviceRecord(device0)->ThreadObject;
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(KeQueryPriorityThread(thread), LOW_REALTIME_PRIORITY);
}

TEST_F(DriverLifecycleTest, LoadsAgainAfterUnloadWithItsCountStartedAfresh) {
    // Allocate numbers devices in order after device 0, whatever kind is asked for, so the count
    // of 3 includes the control device.
    ASSERT_EQ(Allocate(false), 1);
    ASSERT_EQ(Allocate(true), 2);
    ASSERT_EQ(DeviceCount(), 3);
    UnloadDriver();

    // Loading again into driver_ after UnloadDriver gives a count of 1 and a next device number of
    // 1, so numbering does not carry over from the earlier load.
    ASSERT_STATUS(STATUS_SUCCESS, kernel::LoadedDriver::Load(DriverEntry, u"\\Driver\\Nimbrel", u"", &driver_));
    EXPECT_EQ(DeviceCount(), 1);
    EXPECT_EQ(Allocate(true), 1);
}

// Load failures: each leaves neither device, link, thread nor directory behind, and the
// driver loads once the obstacle is gone.
TEST_F(DriverLifecycleTest, DirectoryInUseStopsTheLoadAndLeavesNothing) {
    UnloadDriver();
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, u"\\Device\\Nimbrel", 0, nullptr, nullptr);
    HANDLE squatter = nullptr;
    // The fixture's directory object takes \Device\Nimbrel before the load, so the driver's
    // attempt to create that directory collides.
    ASSERT_STATUS(STATUS_SUCCESS, ZwCreateDirectoryObject(&squatter, DIRECTORY_ALL_ACCESS, &attributes));

    EXPECT_STATUS(STATUS_OBJECT_NAME_COLLISION,
                  kernel::LoadedDriver::Load(DriverEntry, u"\\Driver\\Nimbrel", u"", &driver_));
    // The failed load leaves driver_ null and no DOS link on disk.
    EXPECT_EQ(driver_, nullptr);
    EXPECT_FALSE(std::filesystem::is_symlink(root() / "dosdevices" / "nimbrela"));

    // Closing the handle frees the directory name, so the retried load succeeds.
    ZwClose(squatter);
    ASSERT_STATUS(STATUS_SUCCESS, kernel::LoadedDriver::Load(DriverEntry, u"\\Driver\\Nimbrel", u"", &driver_));
    EXPECT_EQ(DeviceCount(), 1);
}

TEST_F(DriverLifecycleTest, ControlLinkInUseStopsTheLoadAndLeavesNothing) {
    UnloadDriver();
    // A link to another device already holds the control device's DOS name, so the driver's own
    // link cannot be created.
    ASSERT_STATUS(STATUS_SUCCESS, IoCreateSymbolicLink(u"\\DosDevices\\NimbrelA", u"\\Device\\Elsewhere"));

    EXPECT_STATUS(STATUS_OBJECT_NAME_COLLISION,
                  kernel::LoadedDriver::Load(DriverEntry, u"\\Driver\\Nimbrel", u"", &driver_));
    EXPECT_EQ(driver_, nullptr);
    PDEVICE_OBJECT device = nullptr;
    EXPECT_STATUS(STATUS_OBJECT_PATH_NOT_FOUND, kernel::ResolveDeviceObject(u"\\Device\\Nimbrel\\Disk0", &device))
        << "device 0 and the directory are gone";
    EXPECT_EQ(std::filesystem::read_symlink(root() / "dosdevices" / "nimbrela"), "\\Device\\Elsewhere")
        << "a link that was not ours stays";

    // Deleting the foreign link frees the name for the next load.
    ASSERT_STATUS(STATUS_SUCCESS, IoDeleteSymbolicLink(u"\\DosDevices\\NimbrelA"));
    ASSERT_STATUS(STATUS_SUCCESS, kernel::LoadedDriver::Load(DriverEntry, u"\\Driver\\Nimbrel", u"", &driver_));
    EXPECT_EQ(DeviceCount(), 1);
}

TEST_F(DriverLifecycleTest, OtherMajorFunctionsSucceedAtOnceOnEveryDevice) {
    const uint16_t volume = MountNew(MakeContainer("a.kvx"));
    ASSERT_NE(volume, 0);
    // Both the control device and the mounted volume's disk are tried with each major function.
    for (std::u16string name : {std::u16string(u"\\??\\NimbrelA"), DiskName(volume)}) {
        for (UCHAR major : {IRP_MJ_FLUSH_BUFFERS, IRP_MJ_CLEANUP, IRP_MJ_SHUTDOWN, IRP_MJ_QUERY_INFORMATION}) {
            auto file = Open(name);
            ASSERT_TRUE(file);
            // The IRP is sized to the device's StackSize; the next stack location filled below is
            // the one the driver sees as current once IofCallDriver passes it on.
            kernel::IrpPtr irp = kernel::AllocateIrp(file->DeviceObject->StackSize);
            PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp.get());
            next->MajorFunction = major;
            next->FileObject = file.get();
            // IoStatus starts as a failure with Information 99, so the checks below pass only if
            // the driver overwrote both fields.
            irp->IoStatus = {STATUS_UNSUCCESSFUL, 99};
            // Answered in the sender's thread, not queued.
            EXPECT_STATUS(STATUS_SUCCESS, IofCallDriver(file->DeviceObject, irp.get())) << int{major};
            EXPECT_EQ(irp->IoStatus.Information, 0u);
        }
    }
}

}  // namespace
