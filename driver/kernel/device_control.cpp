// DispatchDeviceControl: every control request of every device of the driver.
#include <algorithm>
#include <cstring>
#include <shared_mutex>

#include "driver/kernel/client_security.h"
#include "driver/kernel/dispatch.h"
#include "driver/kernel/request_queue.h"
#include "driver/kernel/standard_controls.h"
#include "driver/kernel/volume_devices.h"
#include "formats/control_codes.h"
#include "formats/volume_activity.h"
#include "platform/kernel/interrupt_time.h"

namespace {

// Mount, unmount and query name their device in the first two input bytes and go to
// that device's thread, whichever device of the driver received them.
NTSTATUS RouteVolumeControl(PDEVICE_OBJECT device, PIRP irp, const IO_STACK_LOCATION& stack) {
    const ULONG code = stack.Parameters.DeviceIoControl.IoControlCode;
    const ULONG inputLength = stack.Parameters.DeviceIoControl.InputBufferLength;
    if (inputLength < sizeof(uint16_t)) return CompleteRequestNow(irp, STATUS_INVALID_PARAMETER, 0);
    uint16_t number;
    std::memcpy(&number, irp->AssociatedIrp.SystemBuffer, sizeof(number));
    PDEVICE_OBJECT target = FindVolumeDevice(device->DriverObject, number);
    if (!target) return CompleteRequestNow(irp, STATUS_NO_SUCH_DEVICE, 0);

    VOLUME_DEVICE_EXTENSION& record = *DeviceRecord(target);
    bool mediaPresent;
    {
        std::shared_lock lock(*record.MountLock);
        mediaPresent = record.MediaPresent != 0;
    }
    if (code != IOCTL_VDISK_MOUNT) {
        if (!mediaPresent) return CompleteRequestNow(irp, STATUS_NO_MEDIA, 0);
        return QueueRequest(record, irp);
    }

    if (mediaPresent) return CompleteRequestNow(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    if (inputLength < sizeof(MOUNT_REQUEST)) return CompleteRequestNow(irp, STATUS_INVALID_PARAMETER, 0);
    // A strong volume's request carries the second half of its key after the description.
    const auto* sent = static_cast<const MOUNT_REQUEST*>(irp->AssociatedIrp.SystemBuffer);
    if (sent->Volume.VolumeKind == kVolumeKindStrong && inputLength < sizeof(STRONG_MOUNT_REQUEST)) {
        return CompleteRequestNow(irp, STATUS_INVALID_PARAMETER, 0);
    }
    // The control device holds no volume: a mount there would also take its link
    // \DosDevices\NimbrelA as the volume's mount point, and remove it at the unmount.
    if (number == 0) return CompleteRequestNow(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    // The caller's security travels with the request, so a mount is always opened with
    // the rights of the caller who sent it, whatever else is queued.
    PSECURITY_CLIENT_CONTEXT captured = nullptr;
    if (NTSTATUS status = CaptureCallerSecurity(&captured); !NT_SUCCESS(status)) {
        return CompleteRequestNow(irp, status, 0);
    }
    AttachCallerSecurity(irp, captured);
    return QueueRequest(record, irp);
}

// The activity query names its device like the private requests but is answered at once,
// here: it reads two times under the mount lock, and an answer queued behind a volume's
// transfers would come late exactly when the volume is busiest. It is no use of the
// volume, so it stamps nothing.
NTSTATUS AnswerActivity(PDEVICE_OBJECT device, PIRP irp, const IO_STACK_LOCATION& stack) {
    if (stack.Parameters.DeviceIoControl.InputBufferLength < sizeof(uint16_t)) {
        return CompleteRequestNow(irp, STATUS_INVALID_PARAMETER, 0);
    }
    uint16_t number;
    std::memcpy(&number, irp->AssociatedIrp.SystemBuffer, sizeof(number));
    PDEVICE_OBJECT target = FindVolumeDevice(device->DriverObject, number);
    if (!target) return CompleteRequestNow(irp, STATUS_NO_SUCH_DEVICE, 0);
    if (stack.Parameters.DeviceIoControl.OutputBufferLength < sizeof(VOLUME_ACTIVITY)) {
        return CompleteRequestNow(irp, STATUS_INVALID_PARAMETER, 0);
    }
    const VOLUME_DEVICE_EXTENSION& record = *DeviceRecord(target);
    VOLUME_ACTIVITY answer{};
    {
        std::shared_lock lock(*record.MountLock);
        if (!record.MediaPresent) return CompleteRequestNow(irp, STATUS_NO_MEDIA, 0);
        const uint64_t now = KeQueryInterruptTime();
        const uint64_t last = std::max(record.LastRequestTime->load(std::memory_order_relaxed), record.MountTime);
        constexpr uint64_t kUnitsPerMillisecond = 10'000;  // of 100 ns
        answer.IdleMilliseconds = now > last ? (now - last) / kUnitsPerMillisecond : 0;
        answer.MountedMilliseconds = now > record.MountTime ? (now - record.MountTime) / kUnitsPerMillisecond : 0;
        answer.LoginUid = record.MountedForLoginUid;
    }
    std::memcpy(irp->AssociatedIrp.SystemBuffer, &answer, sizeof(answer));
    return CompleteRequestNow(irp, STATUS_SUCCESS, sizeof(answer));
}

// The standard codes, answered at once from the receiving device's mounted volume.
NTSTATUS AnswerNow(PDEVICE_OBJECT device, PIRP irp, const IO_STACK_LOCATION& stack) {
    VOLUME_DEVICE_EXTENSION& record = *DeviceRecord(device);
    IO_STATUS_BLOCK answer;
    {
        std::shared_lock lock(*record.MountLock);
        if (!record.MediaPresent) {
            answer = {STATUS_NO_MEDIA_IN_DEVICE, 0};
        } else {
            answer = AnswerStandardControl(record, stack.Parameters.DeviceIoControl.IoControlCode,
                                           irp->AssociatedIrp.SystemBuffer,
                                           stack.Parameters.DeviceIoControl.InputBufferLength,
                                           stack.Parameters.DeviceIoControl.OutputBufferLength);
        }
    }
    return CompleteRequestNow(irp, answer.Status, answer.Information);
}

}  // namespace

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    const IO_STACK_LOCATION& stack = *IoGetCurrentIrpStackLocation(irp);
    switch (stack.Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_VDISK_ALLOCATE_DEVICE:
        case IOCTL_VDISK_DEVICE_COUNT:
            // Device numbers are issued by device 0's thread alone.
            if (DeviceRecord(device)->DeviceNumber != 0) return CompleteRequestNow(irp, STATUS_NO_SUCH_DEVICE, 0);
            return QueueRequest(*DeviceRecord(device), irp);
        case IOCTL_VDISK_MOUNT:
        case IOCTL_VDISK_UNMOUNT:
        case IOCTL_VDISK_QUERY_VOLUME:
            return RouteVolumeControl(device, irp, stack);
        case IOCTL_VDISK_QUERY_ACTIVITY:
            return AnswerActivity(device, irp, stack);
        default:
            return AnswerNow(device, irp, stack);
    }
}
