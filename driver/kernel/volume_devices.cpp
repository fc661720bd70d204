#include "driver/kernel/volume_devices.h"

#include <chrono>
#include <thread>

#include "driver/kernel/client_security.h"
#include "driver/kernel/nimbrel_names.h"
#include "driver/kernel/request_queue.h"
#include "driver/kernel/volume_thread.h"

namespace {

// Asks the device's thread to end and waits until it has (it closes the device's
// backing store on its way out), then lets go of the thread object.
void StopDeviceThread(VOLUME_DEVICE_EXTENSION& record) {
    RequestThreadEnd(record);
    KeSetEvent(record.RequestEvent.get(), IO_NO_INCREMENT, FALSE);
    if (!record.ThreadObject) return;
    KeWaitForSingleObject(record.ThreadObject, Executive, KernelMode, FALSE, nullptr);
    ObfDereferenceObject(record.ThreadObject);
    record.ThreadObject = nullptr;
}

// Requests that reached the queue after the thread had served it for the last time are
// not left waiting for ever.
void FailStragglers(VOLUME_DEVICE_EXTENSION& record) {
    while (PIRP irp = DequeueRequest(record)) FailUnservedRequest(irp);
}

}  // namespace

NTSTATUS CreateVolumeDevice(PDRIVER_OBJECT driver, uint16_t deviceNumber, bool readOnlyKind) {
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(VOLUME_DEVICE_EXTENSION), VolumeDeviceName(deviceNumber),
                                     FILE_DEVICE_DISK, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) return status;
    VOLUME_DEVICE_EXTENSION* record = IoConstructDeviceExtension<VOLUME_DEVICE_EXTENSION>(device);
    if (!record) {
        IoDeleteDevice(device);
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    device->Flags |= DO_DIRECT_IO;
    record->DeviceNumber = deviceNumber;
    record->MediaPresent = 0;
    record->ReadOnly = 0;
    if (readOnlyKind) {
        device->Characteristics |= FILE_READ_ONLY_DEVICE;
        record->ReadOnly = 1;
    }
    InitializeListHead(&record->RequestList);
    KeInitializeSpinLock(record->RequestLock.get());
    KeInitializeEvent(record->RequestEvent.get(), SynchronizationEvent, FALSE);
    record->TerminateThread = 0;

    HANDLE threadHandle = nullptr;
    status = PsCreateSystemThread(&threadHandle, 0, nullptr, nullptr, nullptr, VolumeThread, device);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    status = ObReferenceObjectByHandle(threadHandle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                       &record->ThreadObject, nullptr);
    if (!NT_SUCCESS(status)) {
        // Not expected for the handle just returned. Without the thread object the
        // thread cannot be waited for; it marks the record once it is done with it, and
        // only then does the device go, its number free for the next allocation.
        ZwClose(threadHandle);
        RequestThreadEnd(*record);
        KeSetEvent(record->RequestEvent.get(), IO_NO_INCREMENT, FALSE);
        while (!ThreadEnded(*record)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        IoDeleteDevice(device);
        return status;
    }

    if (deviceNumber == 0) {
        // The platform clears device 0's initialising flag once DriverEntry returns.
        status = IoCreateSymbolicLink(VolumeLinkName(0), VolumeDeviceName(0));
        if (!NT_SUCCESS(status)) {
            StopDeviceThread(*record);
            ZwClose(threadHandle);
            IoDeleteDevice(device);
            return status;
        }
    } else {
        device->Flags &= ~DO_DEVICE_INITIALIZING;
    }
    ZwClose(threadHandle);
    return STATUS_SUCCESS;
}

PDEVICE_OBJECT DeleteVolumeDevice(PDEVICE_OBJECT device) {
    VOLUME_DEVICE_EXTENSION& record = *DeviceRecord(device);
    StopDeviceThread(record);
    FailStragglers(record);
    ReleaseCallerSecurity(std::exchange(record.SecurityContext, nullptr));
    // Only device 0 has a link of its own; a volume's mount point is normally gone by
    // now, and deleting a missing link does nothing.
    IoDeleteSymbolicLink(VolumeLinkName(record.DeviceNumber));

    PDEVICE_OBJECT next = device->NextDevice;
    IoDeleteDevice(device);
    return next;
}

void DeleteVolumeDevices(PDRIVER_OBJECT driver) {
    PDEVICE_OBJECT device = driver->DeviceObject;
    while (device) {
        if (DeviceRecord(device)->DeviceNumber == 0) {
            device = device->NextDevice;
        } else {
            device = DeleteVolumeDevice(device);
        }
    }
}

PDEVICE_OBJECT FindVolumeDevice(PDRIVER_OBJECT driver, uint16_t deviceNumber) {
    for (PDEVICE_OBJECT device = driver->DeviceObject; device; device = device->NextDevice) {
        if (DeviceReady(device) && DeviceRecord(device)->DeviceNumber == deviceNumber) return device;
    }
    return nullptr;
}
