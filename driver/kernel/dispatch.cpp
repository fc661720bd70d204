/*
 * Answers create, close and most other requests at once in the caller's thread from the device
 * record, and hands non-empty reads and writes to the device's queue. Media presence is read only
 * under a shared hold of the record's MountLock. Apart from the queue, the only thing written here
 * is LastRequestTime.
 */
#include "driver/kernel/dispatch.h"

#include <shared_mutex>

#include "driver/kernel/request_queue.h"
#include "driver/kernel/volume_devices.h"
#include "platform/kernel/interrupt_time.h"

namespace {

// The lock is held only for this one read, so the media can go the moment after it returns.
bool HasMedia(VOLUME_DEVICE_EXTENSION& record) {
    std::shared_lock lock(*record.MountLock);
    return record.MediaPresent != 0;
}

}  // namespace

NTSTATUS DispatchCreateClose(PDEVICE_OBJECT device, PIRP irp) {
    VOLUME_DEVICE_EXTENSION& record = *DeviceRecord(device);
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG_PTR information;
    {
        std::shared_lock lock(*record.MountLock);
        // A create succeeds even without media, but only reports FILE_OPENED when a volume is
        // mounted.
        information = record.MediaPresent ? FILE_OPENED : 0;
        // Closes also arrive here; only a create that carries a file object gets stamped.
        if (stack->MajorFunction == IRP_MJ_CREATE && stack->FileObject) {
            StampFileWithMount(stack->FileObject, record.MediaPresent ? record.MountGeneration : 0);
        }
    }
    return CompleteRequestNow(irp, STATUS_SUCCESS, information);
}

NTSTATUS DispatchDefault(PDEVICE_OBJECT device, PIRP irp) {
    (void)device;
    return CompleteRequestNow(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchReadWrite(PDEVICE_OBJECT device, PIRP irp) {
    VOLUME_DEVICE_EXTENSION& record = *DeviceRecord(device);
    // A device without media fails the request here, before anything is queued or timed.
    if (!HasMedia(record)) return CompleteRequestNow(irp, STATUS_NO_MEDIA_IN_DEVICE, 0);
    // Read and Write share one layout.
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length == 0) {
        return CompleteRequestNow(irp, STATUS_SUCCESS, 0);
    }
    // The volume is in use: what the activity query measures from.
    record.LastRequestTime->store(KeQueryInterruptTime(), std::memory_order_relaxed);
    return QueueRequest(record, irp);
}
