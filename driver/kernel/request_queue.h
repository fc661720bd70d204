// A device's queue of pending requests: filled by the dispatch routines in the callers'
// threads, emptied by the device's own thread, oldest first.
#pragma once

#include "driver/engine/volume_device_extension.h"
#include "platform/kernel/kernel.h"

// Marks the request pending, appends it to the device's queue and wakes the device's
// thread. Returns STATUS_PENDING, which the dispatch routine returns. Once the thread
// has been told to end, the request is failed at once instead (FailUnservedRequest).
NTSTATUS QueueRequest(VOLUME_DEVICE_EXTENSION& record, PIRP irp);

// Completes a request no thread will serve with STATUS_NO_SUCH_DEVICE, giving back the
// caller's security a mount request carries.
NTSTATUS FailUnservedRequest(PIRP irp);

// The oldest queued request, taken off the queue; null when there is none.
PIRP DequeueRequest(VOLUME_DEVICE_EXTENSION& record);

// Whether a request waits in the queue (one may arrive the moment after).
bool RequestsWaiting(VOLUME_DEVICE_EXTENSION& record);

// Completes a request at once, without a priority boost, and returns its status.
NTSTATUS CompleteRequestNow(PIRP irp, NTSTATUS status, ULONG_PTR information);
