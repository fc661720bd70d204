#include "driver/kernel/volume_thread.h"

#include "driver/engine/engine.h"
#include "driver/kernel/backing_store_mount.h"
#include "driver/kernel/private_controls.h"
#include "driver/kernel/request_queue.h"
#include "driver/kernel/volume_devices.h"

namespace {

void ServeReadWrite(VOLUME_DEVICE_EXTENSION& record, PIRP irp) {
    // Queued while a volume was mounted, it may arrive after the unmount, or even after
    // another volume was mounted on the device: it reaches only the mount its file was
    // opened on.
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (!record.MediaPresent || (stack->FileObject && MountOfFile(stack->FileObject) != record.MountGeneration)) {
        irp->IoStatus = {STATUS_NO_MEDIA_IN_DEVICE, 0};
        return;
    }
    VOLUME_REQUEST request;
    // Read and Write share one layout.
    request.Offset = stack->Parameters.Read.ByteOffset.QuadPart;
    request.Length = stack->Parameters.Read.Length;
    if (irp->MdlAddress && MmGetMdlByteCount(irp->MdlAddress) < request.Length) {
        irp->IoStatus = {STATUS_INVALID_PARAMETER, 0};
        return;
    }
    // Null when there is no buffer to map; the engine fails the request then.
    request.Buffer = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
    if (stack->MajorFunction == IRP_MJ_READ) {
        ReadVolume(record, request);
    } else {
        WriteVolume(record, request);
    }
    irp->IoStatus = request.IoStatus;
}

void ServeRequest(PDEVICE_OBJECT device, PIRP irp) {
    // Stands if no handler sets another status.
    irp->IoStatus = {STATUS_DRIVER_INTERNAL_ERROR, 0};
    switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
        case IRP_MJ_READ:
        case IRP_MJ_WRITE:
            ServeReadWrite(*DeviceRecord(device), irp);
            break;
        case IRP_MJ_DEVICE_CONTROL:
            ServePrivateControl(device, irp);
            break;
        default:
            break;
    }
    const CCHAR boost = NT_SUCCESS_OR_INFORMATION(irp->IoStatus.Status) ? IO_DISK_INCREMENT : IO_NO_INCREMENT;
    IofCompleteRequest(irp, boost);
}

}  // namespace

void VolumeThread(PVOID context) {
    auto* device = static_cast<PDEVICE_OBJECT>(context);
    VOLUME_DEVICE_EXTENSION& record = *DeviceRecord(device);
    KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);

    for (;;) {
        KeWaitForSingleObject(record.RequestEvent.get(), Executive, KernelMode, FALSE, nullptr);
        // What was queued before the thread was told to end is still served, in order.
        while (PIRP irp = DequeueRequest(record)) ServeRequest(device, irp);

        if (ThreadEndRequested(record)) {
            if (record.DeviceNumber == 0) DeleteVolumeDevices(device->DriverObject);
            CloseBackingStore(device);
            MarkThreadEnded(record);  // the record is not touched after this
            PsTerminateSystemThread(STATUS_SUCCESS);
            return;
        }
    }
}
