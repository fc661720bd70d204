// Sending requests to devices: the calls the driver makes to reach another driver
// (IoGetDeviceObjectPointer, IoBuildDeviceIoControlRequest), and the helpers the doors
// use to turn what arrives from outside into IRPs.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/kernel/access_rights.h"
#include "platform/kernel/file_object.h"
#include "platform/kernel/irp.h"

// Builds a device-control IRP for device. With METHOD_BUFFERED the IRP has one system
// buffer of max(inputLength, outputLength) bytes holding the input; on completion (not
// for an error status) min(Information, outputLength) bytes of it are copied to output.
// The direct methods pass the input in the system buffer and the output buffer itself by
// MDL; METHOD_NEITHER passes both pointers as they are. Completion sets *ioStatus and
// event and frees the IRP. Null if memory is short.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT device, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatus);

// Opens the device name names (following DOS device links): sends IRP_MJ_CREATE and
// returns a referenced file object, and its device. The caller gives the file object back
// with ObfDereferenceObject, which closes it.
NTSTATUS IoGetDeviceObjectPointer(std::u16string_view objectName, ACCESS_MASK desiredAccess,
                                  PFILE_OBJECT* fileObject, PDEVICE_OBJECT* deviceObject);

namespace kernel {

// The device an NT name stands for ("\Device\Nimbrel\Disk1", "\DosDevices\NimbrelA",
// "\??\NimbrelA"), with a reference for the caller. STATUS_OBJECT_TYPE_MISMATCH if the
// name is not a device, STATUS_NO_SUCH_DEVICE if the device is still initialising or
// being deleted.
NTSTATUS ResolveDeviceObject(std::u16string_view name, PDEVICE_OBJECT* device);

// Opens a device by name as IoGetDeviceObjectPointer does, and gives the open's status
// block (its Information) too. An exclusive device open already: STATUS_ACCESS_DENIED.
NTSTATUS OpenDeviceFile(std::u16string_view name, ACCESS_MASK desiredAccess, PFILE_OBJECT* file,
                        IO_STATUS_BLOCK* ioStatus = nullptr);

// IRP_MJ_CREATE, IRP_MJ_CLEANUP or IRP_MJ_CLOSE for file on device.
IrpPtr BuildCreateCloseIrp(UCHAR majorFunction, PDEVICE_OBJECT device, PFILE_OBJECT file);

// IRP_MJ_READ or IRP_MJ_WRITE of length bytes at byteOffset over the caller's buffer, as
// the device asks: by MDL (DO_DIRECT_IO), by a system buffer copied in for a write and
// out at completion for a read (DO_BUFFERED_IO), or as the bare pointer. The buffer must
// stay valid until the IRP is completed.
IrpPtr BuildReadWriteIrp(UCHAR majorFunction, PDEVICE_OBJECT device, void* buffer, ULONG length,
                         LONGLONG byteOffset, PFILE_OBJECT file = nullptr);

// A device-control IRP from raw bytes: the IRP owns a copy of the input and the output
// room, read back with DeviceControlOutput once it is completed.
IrpPtr BuildDeviceControlIrp(PDEVICE_OBJECT device, ULONG ioControlCode, std::span<const std::byte> input,
                             ULONG outputLength, PFILE_OBJECT file = nullptr, bool internal = false);
// The output of a completed BuildDeviceControlIrp: min(Information, output room) bytes,
// none for an error status.
std::span<const std::byte> DeviceControlOutput(const IRP& irp);

// Sends the IRP and waits until it is completed; returns its status. The caller keeps
// the IRP and may read IoStatus and the output afterwards.
NTSTATUS SendIrpAndWait(PDEVICE_OBJECT device, IRP* irp);

// Sends the IRP without waiting. onComplete runs exactly once with the completed IRP,
// in the thread that completes it (possibly this one, before SendIrpAsync returns).
// Returns what the dispatch routine returned.
NTSTATUS SendIrpAsync(PDEVICE_OBJECT device, IrpPtr irp, IrpCompletionCallback onComplete);

}  // namespace kernel
