#include "driver/kernel/volume_thread.h"

#include <limits>

#include "driver/engine/engine.h"
#include "driver/kernel/backing_store_mount.h"
#include "driver/kernel/concurrent_transfers.h"
#include "driver/kernel/private_controls.h"
#include "driver/kernel/request_queue.h"
#include "driver/kernel/volume_devices.h"

namespace {

// Transfers of one device under way at once beside its thread: enough for the queue a file
// system keeps on a disk to reach the backing store's disk.
constexpr unsigned kTransferWorkers = 16;

// The largest transfer the thread carries out itself when no request waits behind it.
// Handing a small transfer to a sleeping worker costs more than the transfer keeps the
// thread: a wake-up of the worker and a sleep of the thread, for one disk access and a
// few microseconds of cipher. A larger one, the pieces of a sequential read or write,
// would keep the thread from the requests that arrive meanwhile, so it goes to a worker.
constexpr uint32_t kOwnTransferLimit = 64 * 1024;

void CompleteServed(PIRP irp) {
    const CCHAR boost = NT_SUCCESS_OR_INFORMATION(irp->IoStatus.Status) ? IO_DISK_INCREMENT : IO_NO_INCREMENT;
    IofCompleteRequest(irp, boost);
}

// The volume bytes a read or write touches, [begin, end), as far as they can be named;
// a request the engine will refuse still gets a range to be ordered by.
std::pair<uint64_t, uint64_t> VolumeRange(PIRP irp) {
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const int64_t offset = stack->Parameters.Read.ByteOffset.QuadPart;
    const uint64_t begin = offset < 0 ? 0 : static_cast<uint64_t>(offset);
    const uint64_t length = stack->Parameters.Read.Length;
    const uint64_t end = begin > std::numeric_limits<uint64_t>::max() - length ? std::numeric_limits<uint64_t>::max()
                                                                                : begin + length;
    return {begin, end};
}

void ServeReadWrite(VOLUME_DEVICE_EXTENSION& record, PIRP irp, ConcurrentTransfers& transfers) {
    // Queued while a volume was mounted, it may arrive after the unmount, or even after
    // another volume was mounted on the device: it reaches only the mount its file was
    // opened on.
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (!record.MediaPresent || (stack->FileObject && MountOfFile(stack->FileObject) != record.MountGeneration)) {
        irp->IoStatus = {STATUS_NO_MEDIA_IN_DEVICE, 0};
        return CompleteServed(irp);
    }
    VOLUME_REQUEST request;
    // Read and Write share one layout.
    request.Offset = stack->Parameters.Read.ByteOffset.QuadPart;
    request.Length = stack->Parameters.Read.Length;
    if (irp->MdlAddress && MmGetMdlByteCount(irp->MdlAddress) < request.Length) {
        irp->IoStatus = {STATUS_INVALID_PARAMETER, 0};
        return CompleteServed(irp);
    }
    // Null when there is no buffer to map; the engine fails the request then.
    request.Buffer = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
    const bool write = stack->MajorFunction == IRP_MJ_WRITE;

    // An earlier request that shares bytes with this one goes first.
    const auto [begin, end] = VolumeRange(irp);
    transfers.WaitForOverlapping(begin, end);

    PLANNED_TRANSFER plan;
    bool planned = PlanTransfer(record, request, write, &plan);
    if (!planned && write) {
        // A write into new chunks: the chunks are allocated here, where the volume's state
        // is changed, and only the map writes wait for each other; the data goes to a
        // worker like any rewrite.
        if (const NTSTATUS allocation = AllocateForWrite(record, request); !NT_SUCCESS(allocation)) {
            irp->IoStatus = {allocation, 0};
            return CompleteServed(irp);
        }
        planned = PlanTransfer(record, request, write, &plan);
    }
    if (planned) {
        ConcurrentTransfers::Job job = [irp, request, plan = std::move(plan)](BufferAllocator& buffers) mutable {
            CarryOutTransfer(plan, buffers, request);
            irp->IoStatus = request.IoStatus;
            CompleteServed(irp);
        };
        const bool ownTransfer = request.Length <= kOwnTransferLimit && !RequestsWaiting(record);
        // Without a worker to be had, the thread does the job itself too.
        if (ownTransfer || !transfers.Start(begin, end, job)) job(*record.Buffers);
        return;
    }
    // Whatever the engine refuses is served (and failed) here.
    if (write) {
        WriteVolume(record, request);
    } else {
        ReadVolume(record, request);
    }
    irp->IoStatus = request.IoStatus;
    CompleteServed(irp);
}

void ServeRequest(PDEVICE_OBJECT device, PIRP irp, ConcurrentTransfers& transfers) {
    // Stands if no handler sets another status.
    irp->IoStatus = {STATUS_DRIVER_INTERNAL_ERROR, 0};
    switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
        case IRP_MJ_READ:
        case IRP_MJ_WRITE:
            return ServeReadWrite(*DeviceRecord(device), irp, transfers);
        case IRP_MJ_DEVICE_CONTROL:
            // Mounting and unmounting change what the transfers under way rely on.
            transfers.WaitForAll();
            ServePrivateControl(device, irp);
            break;
        default:
            break;
    }
    CompleteServed(irp);
}

}  // namespace

void VolumeThread(PVOID context) {
    auto* device = static_cast<PDEVICE_OBJECT>(context);
    VOLUME_DEVICE_EXTENSION& record = *DeviceRecord(device);
    KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
    ConcurrentTransfers transfers(kTransferWorkers);

    for (;;) {
        KeWaitForSingleObject(record.RequestEvent.get(), Executive, KernelMode, FALSE, nullptr);
        // What was queued before the thread was told to end is still served, in order.
        while (PIRP irp = DequeueRequest(record)) ServeRequest(device, irp, transfers);

        if (ThreadEndRequested(record)) {
            transfers.Stop();
            if (record.DeviceNumber == 0) DeleteVolumeDevices(device->DriverObject);
            CloseBackingStore(device);
            MarkThreadEnded(record);  // the record is not touched after this
            PsTerminateSystemThread(STATUS_SUCCESS);
            return;
        }
    }
}
