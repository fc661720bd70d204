#include "platform/kernel/irp.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

namespace {

NTSTATUS CompleteWith(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

}  // namespace

NTSTATUS IofCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    if (!irp) return STATUS_INVALID_PARAMETER;
    if (!device) return CompleteWith(irp, STATUS_INVALID_PARAMETER);
    // No stack location left for this device: a sender's mistake, refused.
    if (irp->CurrentLocation <= 1) return CompleteWith(irp, STATUS_INVALID_PARAMETER);
    --irp->CurrentLocation;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->DeviceObject = device;
    // The device is not deleted under a dispatch routine running on it, nor freed if
    // the routine (or a completion it runs) lets go of the caller's last reference.
    const auto held = kernel::ObjectRef<DEVICE_OBJECT>::Share(device);
    if (!device->EnterDispatch()) return CompleteWith(irp, STATUS_NO_SUCH_DEVICE);

    PDRIVER_DISPATCH dispatch = nullptr;
    if (device->DriverObject && stack->MajorFunction <= IRP_MJ_MAXIMUM_FUNCTION) {
        dispatch = device->DriverObject->MajorFunction[stack->MajorFunction];
    }
    const NTSTATUS status = dispatch ? dispatch(device, irp) : CompleteWith(irp, STATUS_INVALID_DEVICE_REQUEST);
    device->LeaveDispatch();
    return status;
}

void IofCompleteRequest(PIRP irp, CCHAR priorityBoost) {
    IRP_PLATFORM& platform = irp->Platform;
    assert(!platform.completed && "an IRP is completed once");
    if (platform.completed) return;
    platform.completed = true;
    irp->PriorityBoost = priorityBoost;
    if (irp->CurrentLocation >= 1 && irp->CurrentLocation <= irp->StackCount) {
        irp->PendingReturned = (IoGetCurrentIrpStackLocation(irp)->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
    }

    // Buffered output goes back to the caller's buffer, at most the room it offered,
    // also for warnings (STATUS_BUFFER_OVERFLOW with the length needed), never for errors.
    if (platform.copyBackTarget && irp->AssociatedIrp.SystemBuffer && !NT_ERROR(irp->IoStatus.Status)) {
        const size_t length = std::min<uint64_t>(irp->IoStatus.Information, platform.outputLength);
        std::memcpy(platform.copyBackTarget, irp->AssociatedIrp.SystemBuffer, length);
    }
    if (irp->UserIosb) *irp->UserIosb = irp->IoStatus;

    // From here on the IRP may be gone: everything needed is taken out first.
    if (platform.completion) {
        kernel::IrpCompletionCallback callback = std::move(*platform.completion);
        platform.completion.reset();
        callback(kernel::IrpPtr(irp));
        return;
    }
    PKEVENT event = irp->UserEvent;
    if (platform.freeOnCompletion) delete irp;
    if (event) KeSetEvent(event, priorityBoost, FALSE);
}

namespace kernel {

IrpPtr AllocateIrp(CCHAR stackSize) {
    if (stackSize < 1 || stackSize > kMaxStackSize) return nullptr;
    return IrpPtr(new (std::nothrow) IRP(stackSize));
}

}  // namespace kernel
