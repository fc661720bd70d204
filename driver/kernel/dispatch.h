// The dispatch routines. They run in the callers' threads, read the device's state,
// answer what can be answered at once and queue the rest to a device's thread; the only
// thing they change is a queue.
#pragma once

#include "platform/kernel/kernel.h"

// IRP_MJ_CREATE and IRP_MJ_CLOSE: success, Information FILE_OPENED with media, else 0.
NTSTATUS DispatchCreateClose(PDEVICE_OBJECT device, PIRP irp);
// IRP_MJ_READ and IRP_MJ_WRITE: queued to the device's thread.
NTSTATUS DispatchReadWrite(PDEVICE_OBJECT device, PIRP irp);
// IRP_MJ_DEVICE_CONTROL: the private codes checked and queued, the standard ones answered.
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp);
// Every other major function (cleanup, flush, shutdown, ...): success at once.
NTSTATUS DispatchDefault(PDEVICE_OBJECT device, PIRP irp);
