#include "driver/kernel/request_queue.h"

NTSTATUS QueueRequest(VOLUME_DEVICE_EXTENSION& record, PIRP irp) {
    IoMarkIrpPending(irp);
    ExfInterlockedInsertTailList(&record.RequestList, &irp->Tail.Overlay.ListEntry, record.RequestLock.get());
    KeSetEvent(record.RequestEvent.get(), IO_NO_INCREMENT, FALSE);
    return STATUS_PENDING;
}

PIRP DequeueRequest(VOLUME_DEVICE_EXTENSION& record) {
    PLIST_ENTRY entry = ExfInterlockedRemoveHeadList(&record.RequestList, record.RequestLock.get());
    return entry ? CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry) : nullptr;
}

NTSTATUS CompleteRequestNow(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}
