#include "driver/kernel/request_queue.h"

#include "driver/kernel/client_security.h"
#include "driver/kernel/volume_devices.h"
#include "formats/control_codes.h"

NTSTATUS QueueRequest(VOLUME_DEVICE_EXTENSION& record, PIRP irp) {
    // The check and the insertion under one lock: a request either reaches the queue
    // before the thread is told to end (and is served, or failed by FailUnservedRequest
    // when the device goes), or is refused here, never left waiting in a dead queue.
    KIRQL irql;
    KeAcquireSpinLock(record.RequestLock.get(), &irql);
    const bool ending = ThreadEndRequested(record);
    if (!ending) {
        IoMarkIrpPending(irp);
        InsertTailList(&record.RequestList, &irp->Tail.Overlay.ListEntry);
    }
    KeReleaseSpinLock(record.RequestLock.get(), irql);
    if (ending) return FailUnservedRequest(irp);
    KeSetEvent(record.RequestEvent.get(), IO_NO_INCREMENT, FALSE);
    return STATUS_PENDING;
}

NTSTATUS FailUnservedRequest(PIRP irp) {
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL &&
        stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_VDISK_MOUNT) {
        ReleaseCallerSecurity(TakeCallerSecurity(irp));
    }
    return CompleteRequestNow(irp, STATUS_NO_SUCH_DEVICE, 0);
}

PIRP DequeueRequest(VOLUME_DEVICE_EXTENSION& record) {
    PLIST_ENTRY entry = ExfInterlockedRemoveHeadList(&record.RequestList, record.RequestLock.get());
    return entry ? CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry) : nullptr;
}

bool RequestsWaiting(VOLUME_DEVICE_EXTENSION& record) {
    KIRQL irql;
    KeAcquireSpinLock(record.RequestLock.get(), &irql);
    const bool waiting = !IsListEmpty(&record.RequestList);
    KeReleaseSpinLock(record.RequestLock.get(), irql);
    return waiting;
}

NTSTATUS CompleteRequestNow(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}
