/*
 * Builds IRPs for create, cleanup and close, for read and write, and for device control, and sends
 * them to a device. The transfer method picks the buffers. Buffered uses one zeroed system buffer
 * for both directions, direct puts the output behind an MDL, and neither passes raw pointers.
 * IoBuildDeviceIoControlRequest uses the caller's memory and gives the IRP up to be freed on
 * completion. The kernel:: builders return an IrpPtr to the caller, and BuildDeviceControlIrp
 * copies input into private buffers whose result DeviceControlOutput reads. SendIrpAndWait blocks
 * on a local event, while SendIrpAsync passes the IRP to a callback.
 */
#include "platform/kernel/io_requests.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/kernel/control_codes.h"
#include "platform/kernel/kernel_session.h"

namespace {

// A zeroed buffer of length bytes, empty when memory is short (and for length 0).
SecureBuffer ZeroedBuffer(size_t length) {
    if (length == 0) return {};
    return SecureBuffer(length);
}

void FillDeviceControlLocation(PIRP irp, ULONG code, ULONG inputLength, ULONG outputLength, bool internal,
                               PFILE_OBJECT file) {
    // The next stack location is the one the target driver reads once IofCallDriver passes the IRP
    // to it.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    next->FileObject = file;
}

}  // namespace

PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT device, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatus) {
    if (!device) return nullptr;
    kernel::IrpPtr irp = kernel::AllocateIrp(device->StackSize);
    if (!irp) return nullptr;
    // A null buffer counts as length 0, so no copy or MDL is made from it.
    if (!inputBuffer) inputBufferLength = 0;
    if (!outputBuffer) outputBufferLength = 0;
    IRP_PLATFORM& platform = irp->Platform;

    switch (METHOD_FROM_CTL_CODE(ioControlCode)) {
        case METHOD_BUFFERED: {
            // One buffer serves both directions, so it takes the larger length: input 16 and
            // output 64 give 64 bytes, with the input in the first 16 and the rest zero.
            const ULONG length = std::max(inputBufferLength, outputBufferLength);
            platform.systemBuffer = ZeroedBuffer(length);
            if (length && platform.systemBuffer.empty()) return nullptr;
            if (inputBufferLength) std::memcpy(platform.systemBuffer.data(), inputBuffer, inputBufferLength);
            irp->AssociatedIrp.SystemBuffer = platform.systemBuffer.data();
            platform.copyBackTarget = outputBuffer;
            platform.outputLength = outputBufferLength;
            break;
        }
        case METHOD_IN_DIRECT:
        case METHOD_OUT_DIRECT:
            // In the direct methods the input still goes through the system buffer, while the
            // output is mapped by an MDL over the caller's memory.
            platform.systemBuffer = ZeroedBuffer(inputBufferLength);
            if (inputBufferLength && platform.systemBuffer.empty()) return nullptr;
            if (inputBufferLength) std::memcpy(platform.systemBuffer.data(), inputBuffer, inputBufferLength);
            irp->AssociatedIrp.SystemBuffer = platform.systemBuffer.data();
            if (outputBufferLength) {
                platform.mdl = kernel::BuildMdl(outputBuffer, outputBufferLength);
                if (!platform.mdl) return nullptr;
                irp->MdlAddress = platform.mdl.get();
            }
            break;
        case METHOD_NEITHER:
            // Nothing is copied here: the driver gets the caller's output pointer in UserBuffer
            // and the input pointer as Type3InputBuffer.
            irp->UserBuffer = outputBuffer;
            break;
    }
    FillDeviceControlLocation(irp.get(), ioControlCode, inputBufferLength, outputBufferLength,
                              internalDeviceIoControl != FALSE, nullptr);
    if (METHOD_FROM_CTL_CODE(ioControlCode) == METHOD_NEITHER) {
        // This is set after FillDeviceControlLocation, which fills the other fields of the same
        // stack location.
        IoGetNextIrpStackLocation(irp.get())->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
    }
    irp->UserEvent = event;
    irp->UserIosb = ioStatus;
    // Until this line, every early return above drops the IRP through the IrpPtr.
    platform.freeOnCompletion = true;
    // From here the I/O system owns it: completion frees it.
    return irp.release();
}

NTSTATUS IoGetDeviceObjectPointer(std::u16string_view objectName, ACCESS_MASK desiredAccess, PFILE_OBJECT* fileObject,
                                  PDEVICE_OBJECT* deviceObject) {
    if (!fileObject || !deviceObject) return STATUS_INVALID_PARAMETER;
    PFILE_OBJECT file = nullptr;
    NTSTATUS status = kernel::OpenDeviceFile(objectName, desiredAccess, &file);
    if (!NT_SUCCESS(status)) return status;
    *fileObject = file;
    *deviceObject = file->DeviceObject;
    return status;
}

namespace kernel {

NTSTATUS ResolveDeviceObject(std::u16string_view name, PDEVICE_OBJECT* device) {
    KernelSession* session = KernelSession::Current();
    if (!session) return STATUS_INVALID_DEVICE_STATE;
    ObjectRef<OBJECT_HEADER> object;
    // A successful lookup gives this function a reference.
    if (NTSTATUS status = session->Objects().Lookup(name, &object); !NT_SUCCESS(status)) return status;
    auto* found = dynamic_cast<DEVICE_OBJECT*>(object.get());
    if (!found) return STATUS_OBJECT_TYPE_MISMATCH;
    // A device that is being deleted or is still initializing cannot be opened.
    if (found->DeletePending() || (found->Flags & DO_DEVICE_INITIALIZING)) return STATUS_NO_SUCH_DEVICE;
    // Release hands the lookup's reference to the caller without dropping it; OpenDeviceFile
    // adopts it below.
    object.Release();
    *device = found;
    return STATUS_SUCCESS;
}

NTSTATUS OpenDeviceFile(std::u16string_view name, ACCESS_MASK desiredAccess, PFILE_OBJECT* file,
                        IO_STATUS_BLOCK* ioStatus) {
    (void)desiredAccess;  // devices have the default security: every open is allowed
    if (!file) return STATUS_INVALID_PARAMETER;
    PDEVICE_OBJECT found = nullptr;
    if (NTSTATUS status = ResolveDeviceObject(name, &found); !NT_SUCCESS(status)) return status;
    // Adopting the reference means every early return below gives it back.
    auto device = ObjectRef<DEVICE_OBJECT>::Adopt(found);

    auto opened = ObjectRef<FILE_OBJECT>::Adopt(new (std::nothrow) FILE_OBJECT(device.get()));
    if (!opened) return STATUS_INSUFFICIENT_RESOURCES;
    opened->FileName.assign(name);
    if (device->Flags & DO_EXCLUSIVE) {
        int none = 0;
        // The swap from 0 to 1 succeeds only when no file is open, so of two concurrent opens of
        // an exclusive device only one passes.
        if (!device->OpenFiles().compare_exchange_strong(none, 1)) return STATUS_ACCESS_DENIED;
    } else {
        device->OpenFiles().fetch_add(1);
    }
    // From here the file's destructor gives the count back, including when it is dropped below
    // after a failed create.
    opened->MarkCounted();

    IrpPtr irp = BuildCreateCloseIrp(IRP_MJ_CREATE, device.get(), opened.get());
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS status = SendIrpAndWait(device.get(), irp.get());
    // The I/O status is copied even on failure, so the caller sees the driver's status and
    // Information.
    if (ioStatus) *ioStatus = irp->IoStatus;
    // On failure the file is not marked opened, so destroying it sends no cleanup or close.
    if (!NT_SUCCESS(status)) return status;
    opened->MarkOpened();
    *file = opened.Release();
    return status;
}

IrpPtr BuildCreateCloseIrp(UCHAR majorFunction, PDEVICE_OBJECT device, PFILE_OBJECT file) {
    if (!device || (majorFunction != IRP_MJ_CREATE && majorFunction != IRP_MJ_CLEANUP && majorFunction != IRP_MJ_CLOSE)) {
        return nullptr;
    }
    IrpPtr irp = AllocateIrp(device->StackSize);
    if (!irp) return nullptr;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp.get());
    next->MajorFunction = majorFunction;
    next->FileObject = file;
    return irp;
}

IrpPtr BuildReadWriteIrp(UCHAR majorFunction, PDEVICE_OBJECT device, void* buffer, ULONG length, LONGLONG byteOffset,
                         PFILE_OBJECT file) {
    if (!device || (majorFunction != IRP_MJ_READ && majorFunction != IRP_MJ_WRITE)) return nullptr;
    // A length of 0 may come with a null buffer; any other length needs one.
    if (length && !buffer) return nullptr;
    IrpPtr irp = AllocateIrp(device->StackSize);
    if (!irp) return nullptr;
    IRP_PLATFORM& platform = irp->Platform;

    const ULONG flags = device->Flags;
    // The device flags choose the method: an MDL for direct I/O, a zeroed copy for buffered I/O
    // (filled now for a write, recorded for copying back on a read), and otherwise the caller's
    // pointer.
    if (flags & DO_DIRECT_IO) {
        platform.mdl = BuildMdl(buffer, length);
        if (!platform.mdl) return nullptr;
        irp->MdlAddress = platform.mdl.get();
    } else if (flags & DO_BUFFERED_IO) {
        platform.systemBuffer = ZeroedBuffer(length);
        if (length && platform.systemBuffer.empty()) return nullptr;
        irp->AssociatedIrp.SystemBuffer = platform.systemBuffer.data();
        if (majorFunction == IRP_MJ_WRITE) {
            if (length) std::memcpy(platform.systemBuffer.data(), buffer, length);
        } else {
            platform.copyBackTarget = buffer;
            platform.outputLength = length;
        }
    } else {
        irp->UserBuffer = buffer;
    }

    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp.get());
    next->MajorFunction = majorFunction;
    next->FileObject = file;
    // Read and Write share one layout.
    next->Parameters.Read.Length = length;
    next->Parameters.Read.ByteOffset.QuadPart = byteOffset;
    return irp;
}

IrpPtr BuildDeviceControlIrp(PDEVICE_OBJECT device, ULONG ioControlCode, std::span<const std::byte> input,
                             ULONG outputLength, PFILE_OBJECT file, bool internal) {
    // The input length has to fit the ULONG field of the stack location.
    if (!device || input.size() > UINT32_MAX) return nullptr;
    const auto inputLength = static_cast<ULONG>(input.size());
    IrpPtr irp = AllocateIrp(device->StackSize);
    if (!irp) return nullptr;
    IRP_PLATFORM& platform = irp->Platform;
    // This is recorded for every method, because DeviceControlOutput clamps the result with it.
    platform.outputLength = outputLength;
    const ULONG method = METHOD_FROM_CTL_CODE(ioControlCode);

    if (method == METHOD_BUFFERED) {
        const ULONG length = std::max(inputLength, outputLength);
        platform.systemBuffer = ZeroedBuffer(length);
        if (length && platform.systemBuffer.empty()) return nullptr;
        if (inputLength) std::memcpy(platform.systemBuffer.data(), input.data(), inputLength);
        irp->AssociatedIrp.SystemBuffer = platform.systemBuffer.data();
    } else {
        // Input and output get private buffers, so the driver never touches the caller's span; in
        // the direct methods the input sits in the system buffer and the output behind an MDL.
        platform.inputBuffer = ZeroedBuffer(inputLength);
        platform.outputBuffer = ZeroedBuffer(outputLength);
        if ((inputLength && platform.inputBuffer.empty()) || (outputLength && platform.outputBuffer.empty())) return nullptr;
        if (inputLength) std::memcpy(platform.inputBuffer.data(), input.data(), inputLength);
        if (method == METHOD_NEITHER) {
            irp->UserBuffer = platform.outputBuffer.data();
        } else {
            irp->AssociatedIrp.SystemBuffer = platform.inputBuffer.data();
            if (outputLength) {
                platform.mdl = BuildMdl(platform.outputBuffer.data(), outputLength);
                if (!platform.mdl) return nullptr;
                irp->MdlAddress = platform.mdl.get();
            }
        }
    }
    FillDeviceControlLocation(irp.get(), ioControlCode, inputLength, outputLength, internal, file);
    if (method == METHOD_NEITHER) {
        IoGetNextIrpStackLocation(irp.get())->Parameters.DeviceIoControl.Type3InputBuffer = platform.inputBuffer.data();
    }
    return irp;
}

std::span<const std::byte> DeviceControlOutput(const IRP& irp) {
    // Only error severities give no output, so a warning status still returns the data.
    if (NT_ERROR(irp.IoStatus.Status)) return {};
    const IRP_PLATFORM& platform = irp.Platform;
    // The output is in outputBuffer for the direct and neither methods, and in systemBuffer for
    // buffered.
    const std::byte* output = !platform.outputBuffer.empty() ? platform.outputBuffer.data() : platform.systemBuffer.data();
    if (!output) return {};
    // With Information 100 and outputLength 64, this yields 64 bytes.
    const size_t length = std::min<uint64_t>(irp.IoStatus.Information, platform.outputLength);
    return {output, length};
}

NTSTATUS SendIrpAndWait(PDEVICE_OBJECT device, IRP* irp) {
    KEVENT completed;
    // The event lives on this stack, so a pending IRP has to be waited for before returning.
    KeInitializeEvent(&completed, NotificationEvent, FALSE);
    irp->UserEvent = &completed;
    NTSTATUS status = IofCallDriver(device, irp);
    // A driver that did not return pending has already given its final status.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&completed, Executive, KernelMode, FALSE, nullptr);
        status = irp->IoStatus.Status;
    }
    // This is cleared because the event goes out of scope on return.
    irp->UserEvent = nullptr;
    return status;
}

NTSTATUS SendIrpAsync(PDEVICE_OBJECT device, IrpPtr irp, IrpCompletionCallback onComplete) {
    auto holder = std::unique_ptr<IrpCompletionCallback>(new (std::nothrow) IrpCompletionCallback());
    // If the callback cannot be stored, it still runs, here at once, with an
    // insufficient-resources status and without the IRP reaching the driver.
    if (!holder) {
        irp->IoStatus = {STATUS_INSUFFICIENT_RESOURCES, 0};
        irp->Platform.completed = true;
        onComplete(std::move(irp));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *holder = std::move(onComplete);
    irp->Platform.completion = std::move(holder);
    // Completion hands the IRP to the callback, which owns it from then on.
    return IofCallDriver(device, irp.release());
}

}  // namespace kernel
