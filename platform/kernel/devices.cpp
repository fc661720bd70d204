/*
 * Creates device objects with a zeroed, 64-byte-aligned extension, links each at the head of its
 * driver's list and, when named, enters it in the current session's namespace. Deletion runs once
 * per device: it marks the device pending, removes its name, unlinks it, waits on the dispatch
 * count that EnterDispatch and LeaveDispatch keep, then destroys the extension and drops the
 * creation reference. Driver objects start with every major function completing the request as
 * invalid.
 */
#include <cstring>

#include "platform/kernel/device_object.h"
#include "platform/kernel/driver_object.h"
#include "platform/kernel/irp.h"
#include "platform/kernel/kernel_session.h"

namespace {

// Completes the request itself, so a request sent to a major function the driver never set is
// still finished rather than left pending.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT device, PIRP irp) {
    (void)device;
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace

DRIVER_OBJECT::DRIVER_OBJECT() {
    for (PDRIVER_DISPATCH& dispatch : MajorFunction) dispatch = InvalidDeviceRequest;
}

// DestroyExtension clears the recorded destructor as it runs it, so after IoDeleteDevice or
// IoDestroyDeviceExtension this does nothing; the storage is freed afterwards, when the members
// are destroyed.
DEVICE_OBJECT::~DEVICE_OBJECT() { DestroyExtension(); }

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, std::u16string_view name, DEVICE_TYPE deviceType,
                        ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* device) {
    if (!driver || !device) return STATUS_INVALID_PARAMETER;
    kernel::KernelSession* session = kernel::KernelSession::Current();
    // Only a name needs the session's namespace; an unnamed device can be made without a session.
    if (!name.empty() && !session) return STATUS_INVALID_DEVICE_STATE;

    auto created = kernel::ObjectRef<DEVICE_OBJECT>::Adopt(new (std::nothrow) DEVICE_OBJECT());
    if (!created) return STATUS_INSUFFICIENT_RESOURCES;
    // With a size of zero, DeviceExtension stays null and no block is allocated.
    if (extensionSize > 0) {
        // aligned_alloc needs a size that is a multiple of the alignment: 100 bytes rounds to (100
        // + 63) / 64 * 64 = 128, all zeroed, while extensionSize_ keeps 100.
        const size_t rounded = (size_t{extensionSize} + kDeviceExtensionAlignment - 1) / kDeviceExtensionAlignment *
                               kDeviceExtensionAlignment;
        created->extensionStorage_.reset(std::aligned_alloc(kDeviceExtensionAlignment, rounded));
        if (!created->extensionStorage_) return STATUS_INSUFFICIENT_RESOURCES;
        std::memset(created->extensionStorage_.get(), 0, rounded);
        created->DeviceExtension = created->extensionStorage_.get();
        created->extensionSize_ = extensionSize;
    }
    created->DriverObject = driver;
    created->DeviceType = deviceType;
    created->Characteristics = characteristics;
    created->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);

    if (!name.empty()) {
        // The name goes in before the device is linked, so a collision returns with the driver's
        // list untouched.
        if (NTSTATUS status = session->Objects().Insert(name, created.get()); !NT_SUCCESS(status)) return status;
    }
    {
        std::lock_guard lock(driver->deviceListMutex_);
        created->NextDevice = driver->DeviceObject.load();
        driver->DeviceObject = created.get();
    }
    // The creation's reference now stands for the device's existence; IoDeleteDevice
    // gives it back.
    *device = created.Release();
    return STATUS_SUCCESS;
}

bool DEVICE_OBJECT::EnterDispatch() {
    // Counted first, checked after: IoDeleteDevice either sees this dispatch or this
    // dispatch sees the deletion.
    dispatching_.fetch_add(1);
    if (!deletePending_.load()) return true;
    LeaveDispatch();
    return false;
}

void DEVICE_OBJECT::LeaveDispatch() {
    // Only the last dispatch to leave wakes the waiter in IoDeleteDevice.
    if (dispatching_.fetch_sub(1) == 1) dispatching_.notify_all();
}

void IoDeleteDevice(PDEVICE_OBJECT device) {
    if (!device) return;
    // The exchange lets only the first call proceed, so unlinking, waiting and Dereference happen
    // once.
    if (device->deletePending_.exchange(true)) return;  // deleted already
    if (kernel::KernelSession* session = kernel::KernelSession::Current()) session->Objects().Remove(device);

    if (PDRIVER_OBJECT driver = device->DriverObject) {
        std::lock_guard lock(driver->deviceListMutex_);
        if (driver->DeviceObject.load() == device) {
            driver->DeviceObject = device->NextDevice.load();
        } else {
            for (PDEVICE_OBJECT before = driver->DeviceObject; before; before = before->NextDevice) {
                if (before->NextDevice.load() == device) {
                    before->NextDevice = device->NextDevice.load();
                    break;
                }
            }
        }
        // The device keeps its NextDevice, so that a walk standing on it can go on.
    }
    while (const int running = device->dispatching_.load()) device->dispatching_.wait(running);
    // Reached only once the count is zero, so no dispatch routine still uses the extension.
    device->DestroyExtension();
    device->Dereference();
}
