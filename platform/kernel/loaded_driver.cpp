/*
 * Starts a driver by calling its entry routine on a new DRIVER_OBJECT and, only on success, wraps
 * that object so that destroying the wrapper runs the driver's unload routine and then deletes any
 * devices still listed.
 */
#include "platform/kernel/loaded_driver.h"

#include "platform/kernel/device_object.h"

namespace kernel {

namespace {

void DeleteRemainingDevices(PDRIVER_OBJECT driver) {
    while (PDEVICE_OBJECT device = driver->DeviceObject.load()) IoDeleteDevice(device);
}

}  // namespace

NTSTATUS LoadedDriver::Load(PDRIVER_INITIALIZE entry, std::u16string_view driverName, std::u16string_view registryPath,
                            std::unique_ptr<LoadedDriver>* driver) {
    if (!entry || !driver) return STATUS_INVALID_PARAMETER;
    auto object = std::make_unique<DRIVER_OBJECT>();
    object->DriverName.assign(driverName);
    const NTSTATUS status = entry(object.get(), registryPath);
    if (!NT_SUCCESS(status)) {
        DeleteRemainingDevices(object.get());
        return status;
    }
    for (PDEVICE_OBJECT device = object->DeviceObject; device; device = device->NextDevice) {
        device->Flags &= ~DO_DEVICE_INITIALIZING;
    }
    // *driver is set only on success; a failed load leaves it as it was.
    driver->reset(new LoadedDriver(std::move(object)));
    return status;
}

LoadedDriver::~LoadedDriver() {
    if (object_->DriverUnload) object_->DriverUnload(object_.get());
    DeleteRemainingDevices(object_.get());
}

}  // namespace kernel
