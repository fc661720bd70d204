#include "driver/kernel/private_controls.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "driver/kernel/backing_store_mount.h"
#include "driver/kernel/client_security.h"
#include "driver/kernel/driver_globals.h"
#include "driver/kernel/mount_manager.h"
#include "driver/kernel/volume_devices.h"
#include "formats/control_codes.h"
#include "formats/volume_activity.h"
#include "platform/kernel/interrupt_time.h"

namespace {

void SetResult(PIRP irp, NTSTATUS status, ULONG_PTR information) { irp->IoStatus = {status, information}; }

void WriteDeviceNumber(PIRP irp, uint16_t number) {
    std::memcpy(irp->AssociatedIrp.SystemBuffer, &number, sizeof(number));
}

// The most recently created volume device without media whose kind is the one wanted.
// The driver's list holds the most recent device first.
PDEVICE_OBJECT FindFreeDevice(PDRIVER_OBJECT driver, bool readOnly) {
    for (PDEVICE_OBJECT device = driver->DeviceObject; device; device = device->NextDevice) {
        if (!DeviceReady(device)) continue;
        VOLUME_DEVICE_EXTENSION& record = *DeviceRecord(device);
        if (record.DeviceNumber == 0) continue;
        std::shared_lock lock(*record.MountLock);
        if (!record.MediaPresent && (record.ReadOnly != 0) == readOnly) return device;
    }
    return nullptr;
}

void AllocateDevice(PDEVICE_OBJECT device, PIRP irp, const IO_STACK_LOCATION& stack) {
    if (stack.Parameters.DeviceIoControl.OutputBufferLength < sizeof(uint16_t) ||
        stack.Parameters.DeviceIoControl.InputBufferLength < sizeof(uint16_t)) {
        return SetResult(irp, STATUS_INVALID_PARAMETER, 0);
    }
    uint16_t wanted;
    std::memcpy(&wanted, irp->AssociatedIrp.SystemBuffer, sizeof(wanted));
    const bool readOnly = wanted != 0;

    // Not reserved: two allocations without a mount in between get the same device.
    if (PDEVICE_OBJECT found = FindFreeDevice(device->DriverObject, readOnly)) {
        WriteDeviceNumber(irp, DeviceRecord(found)->DeviceNumber);
        return SetResult(irp, STATUS_SUCCESS, sizeof(uint16_t));
    }
    DRIVER_GLOBALS& globals = DriverGlobals();
    // The count is 16 bits wide: 65,535 devices (numbers 0 to 65,534) are all there can be.
    if (globals.DeviceCount == UINT16_MAX) return SetResult(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    const uint16_t number = globals.DeviceCount;
    const NTSTATUS status = CreateVolumeDevice(device->DriverObject, number, readOnly);
    if (!NT_SUCCESS(status)) return SetResult(irp, status, 0);
    ++globals.DeviceCount;
    WriteDeviceNumber(irp, number);
    SetResult(irp, STATUS_SUCCESS, sizeof(uint16_t));
}

void MountVolume(PDEVICE_OBJECT device, PIRP irp) {
    VOLUME_DEVICE_EXTENSION& record = *DeviceRecord(device);
    // The caller's security travelled with the request; it becomes the device's.
    ReleaseCallerSecurity(record.SecurityContext);
    record.SecurityContext = TakeCallerSecurity(irp);
    // A second mount queued behind the first finds the device mounted.
    if (record.MediaPresent) return SetResult(irp, STATUS_INVALID_DEVICE_REQUEST, 0);

    // Whom the volume is mounted for, and since when; nothing reads these until the
    // mount has made MediaPresent 1.
    record.MountTime = KeQueryInterruptTime();
    record.LastRequestTime->store(record.MountTime, std::memory_order_relaxed);
    record.MountedForLoginUid = record.SecurityContext && record.SecurityContext->ClientToken
                                    ? record.SecurityContext->ClientToken->Identity().LoginUid
                                    : kNoLoginUid;
    NTSTATUS status = SeImpersonateClient(record.SecurityContext, nullptr);
    if (NT_SUCCESS(status)) status = OpenBackingStore(device, irp);
    PsRevertToSelf();
    // The mount manager does its part (the volume's block device, its link) with the
    // host's rights, not the caller's. Its answer does not change the mount.
    if (NT_SUCCESS(status)) AnnounceVolume(record.DeviceNumber);
    SetResult(irp, status, 0);
}

void UnmountVolume(PDEVICE_OBJECT device, PIRP irp) {
    CloseBackingStore(device);
    SetResult(irp, STATUS_SUCCESS, 0);
}

void QueryVolume(PDEVICE_OBJECT device, PIRP irp, const IO_STACK_LOCATION& stack) {
    const VOLUME_DEVICE_EXTENSION& record = *DeviceRecord(device);
    if (stack.Parameters.DeviceIoControl.OutputBufferLength < sizeof(OPEN_VOLUME_INFORMATION)) {
        return SetResult(irp, STATUS_INVALID_PARAMETER, 0);
    }
    if (!record.MediaPresent) return SetResult(irp, STATUS_NO_MEDIA, 0);
    auto* answer = static_cast<OPEN_VOLUME_INFORMATION*>(irp->AssociatedIrp.SystemBuffer);
    std::memcpy(answer, record.Volume.get(), sizeof(OPEN_VOLUME_INFORMATION));
    std::memset(answer->Key, 0, sizeof(answer->Key));
    SetResult(irp, STATUS_SUCCESS, sizeof(OPEN_VOLUME_INFORMATION));
}

void CountDevices(PIRP irp, const IO_STACK_LOCATION& stack) {
    if (stack.Parameters.DeviceIoControl.OutputBufferLength < sizeof(uint16_t)) {
        return SetResult(irp, STATUS_INVALID_PARAMETER, 0);
    }
    WriteDeviceNumber(irp, DriverGlobals().DeviceCount);
    SetResult(irp, STATUS_SUCCESS, sizeof(uint16_t));
}

}  // namespace

void ServePrivateControl(PDEVICE_OBJECT device, PIRP irp) {
    const IO_STACK_LOCATION& stack = *IoGetCurrentIrpStackLocation(irp);
    switch (stack.Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_VDISK_ALLOCATE_DEVICE:
            return AllocateDevice(device, irp, stack);
        case IOCTL_VDISK_MOUNT:
            return MountVolume(device, irp);
        case IOCTL_VDISK_UNMOUNT:
            return UnmountVolume(device, irp);
        case IOCTL_VDISK_QUERY_VOLUME:
            return QueryVolume(device, irp, stack);
        case IOCTL_VDISK_DEVICE_COUNT:
            return CountDevices(irp, stack);
        default:
            return;  // the dispatcher queues no other code
    }
}
