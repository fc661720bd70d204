// I/O request packets. An IRP carries one request to a device: its stack locations
// (the major function and parameters each driver sees), the buffers, and the status
// block it is completed with.
//
// Who owns an IRP:
//   - IRPs made by the door helpers (io_requests.h) are kernel::IrpPtr: the holder owns it. A
//     synchronous sender keeps it and waits; an asynchronous sender hands it over and
//     gets it back, completed, in its callback.
//   - IRPs made by IoBuildDeviceIoControlRequest belong to the I/O system: completing
//     one copies its output back to the caller, sets the caller's status block and
//     event, and frees it.
// A driver that queues an IRP (IoMarkIrpPending, return STATUS_PENDING) completes it
// exactly once with IofCompleteRequest and touches it no more after that.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>

#include "crypto/secure_memory.h"
#include "platform/kernel/device_object.h"
#include "platform/kernel/events.h"
#include "platform/kernel/lists.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

class FILE_OBJECT;
using PFILE_OBJECT = FILE_OBJECT*;

inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;

// Priority boosts given at completion. They are recorded in the IRP and change nothing.
inline constexpr CCHAR IO_DISK_INCREMENT = 1;

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            PVOID SecurityContext;
            ULONG Options;
            USHORT FileAttributes;
            USHORT ShareAccess;
            ULONG EaLength;
        } Create;
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Read;
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Write;
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

struct IRP;
namespace kernel {
using IrpPtr = std::unique_ptr<IRP>;
// Runs once when an IRP sent with SendIrpAsync completes, in the completing thread,
// and receives the IRP to own.
using IrpCompletionCallback = std::function<void(IrpPtr irp)>;
}  // namespace kernel

// The platform's bookkeeping of an IRP; drivers leave it alone.
struct IRP_PLATFORM {
    // Buffers the IRP owns. They may carry keys (a mount request does), so they are
    // secure memory: locked, undumpable, wiped when the IRP goes, whatever its outcome.
    SecureBuffer systemBuffer;  // when the IRP owns AssociatedIrp.SystemBuffer
    SecureBuffer inputBuffer;   // input copy of direct and neither methods
    SecureBuffer outputBuffer;  // output room the IRP owns (door requests)
    std::unique_ptr<MDL> mdl;                   // when the IRP owns MdlAddress
    ULONG outputLength = 0;                     // output room offered, bytes
    PVOID copyBackTarget = nullptr;             // where buffered output goes at completion
    bool freeOnCompletion = false;              // built by IoBuildDeviceIoControlRequest
    bool completed = false;
    std::unique_ptr<kernel::IrpCompletionCallback> completion;
};

struct IRP {
    explicit IRP(CCHAR stackSize) : StackCount(stackSize), CurrentLocation(static_cast<CCHAR>(stackSize + 1)) {}

    PMDL MdlAddress = nullptr;
    ULONG Flags = 0;
    struct {
        PVOID SystemBuffer;
    } AssociatedIrp{};
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode = KernelMode;
    BOOLEAN PendingReturned = FALSE;
    CCHAR StackCount;
    CCHAR CurrentLocation;  // 1-based; StackCount + 1 before the first IofCallDriver
    BOOLEAN Cancel = FALSE;
    CCHAR PriorityBoost = 0;  // as given to IofCompleteRequest
    PIO_STATUS_BLOCK UserIosb = nullptr;
    PKEVENT UserEvent = nullptr;
    PVOID UserBuffer = nullptr;
    struct {
        struct {
            LIST_ENTRY ListEntry;  // free for the driver that owns the IRP (its queue)
            PVOID DriverContext[4];
        } Overlay;
    } Tail{};
    IO_STACK_LOCATION Stack[kMaxStackSize]{};
    IRP_PLATFORM Platform;
};
using PIRP = IRP*;
// CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry) needs this.
static_assert(std::is_standard_layout_v<IRP>);

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return &irp->Stack[irp->CurrentLocation - 1]; }
// The location the sender fills in before IofCallDriver.
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) { return &irp->Stack[irp->CurrentLocation - 2]; }
inline void IoMarkIrpPending(PIRP irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }

// Makes the next stack location current and calls the device's driver for its major
// function; returns what the dispatch routine returns (STATUS_PENDING: the IRP completes
// later). A device being deleted completes the IRP with STATUS_NO_SUCH_DEVICE.
NTSTATUS IofCallDriver(PDEVICE_OBJECT device, PIRP irp);
inline NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) { return IofCallDriver(device, irp); }

// Completes the IRP with the status and Information in irp->IoStatus: copies buffered
// output back to its caller, sets UserIosb, then either hands the IRP to its completion
// callback or sets UserEvent (freeing the IRP first if the I/O system owns it).
void IofCompleteRequest(PIRP irp, CCHAR priorityBoost);
inline void IoCompleteRequest(PIRP irp, CCHAR priorityBoost) { IofCompleteRequest(irp, priorityBoost); }

namespace kernel {
// An empty IRP with stackSize locations (1..kMaxStackSize), or null.
IrpPtr AllocateIrp(CCHAR stackSize);
}  // namespace kernel
