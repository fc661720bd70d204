/*
 * Starts the driver in a fixed order: the object directory first, then fresh globals, then device
 * 0, and only after that the dispatch and unload routines. If device 0 cannot be made, the
 * directory handle is closed and the globals are reset, so a failed start leaves nothing behind.
 * Unload finds device 0, deletes it and then closes the directory.
 */
#include "driver/kernel/driver_entry.h"

#include "driver/kernel/dispatch.h"
#include "driver/kernel/driver_globals.h"
#include "driver/kernel/nimbrel_names.h"
#include "driver/kernel/volume_devices.h"

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, std::u16string_view registryPath) {
    (void)registryPath;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, kNimbrelDirectoryName, OBJ_PERMANENT, nullptr, nullptr);
    HANDLE directory = nullptr;
    NTSTATUS status = ZwCreateDirectoryObject(&directory, DIRECTORY_ALL_ACCESS, &attributes);
    if (!NT_SUCCESS(status)) return status;
    // Temporary: the directory goes when its handle is closed. This cannot fail for the
    // handle just made.
    (void)ZwMakeTemporaryObject(directory);

    DRIVER_GLOBALS& globals = DriverGlobals();
    // Clears whatever an earlier load in the same process left behind.
    globals = DRIVER_GLOBALS{};
    globals.DirectoryHandle = directory;
    status = CreateVolumeDevice(driver, 0, true);
    // A count of 1 means number 0 is issued, so the next allocation gets 1; the cleanup below
    // tests this count, not the status.
    if (NT_SUCCESS(status)) globals.DeviceCount = 1;
    if (globals.DeviceCount == 0) {
        ZwClose(directory);
        globals = DRIVER_GLOBALS{};
        return status;
    }

    // Every slot first gets DispatchDefault, so any major function not set below completes with
    // success.
    for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction) dispatch = DispatchDefault;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_READ] = DispatchReadWrite;
    driver->MajorFunction[IRP_MJ_WRITE] = DispatchReadWrite;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driver->DriverUnload = DriverUnload;
    return STATUS_SUCCESS;
}

void DriverUnload(PDRIVER_OBJECT driver) {
    for (PDEVICE_OBJECT device = driver->DeviceObject; device; device = device->NextDevice) {
        // Only device 0 is deleted here; the walk stops as soon as it has been found.
        if (DeviceRecord(device)->DeviceNumber == 0) {
            DeleteVolumeDevice(device);
            break;
        }
    }
    DRIVER_GLOBALS& globals = DriverGlobals();
    // Closing the handle comes after device 0 is gone, because the device lives in the directory.
    ZwClose(globals.DirectoryHandle);
    globals = DRIVER_GLOBALS{};
}
