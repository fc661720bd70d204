/*
 * Loads a small echo driver into the emulated kernel and checks how I/O requests travel to it and
 * back. EchoEntry creates a temporary object directory, a direct-I/O device whose extension holds
 * a request queue, a system thread that drains that queue, and a DOS link. IrpTest::SetUp loads
 * the driver and opens the device through that link before each test. Reads and writes go through
 * Queue, so they return STATUS_PENDING and are finished by Worker on the device's thread. Control
 * requests are answered inline unless their EchoRequest sets queue. The tests then inspect caller
 * buffers, status blocks, the counters kept by DispatchCreateClose and the thread id and written
 * bytes recorded in the extension.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "platform/kernel/kernel.h"
#include "tests/kernel/kernel_fixture.h"

namespace {

// A test driver shaped like the real one: one device with a queue served by its own
// system thread. Control requests say how they want to be answered.
struct EchoRequest {
    NTSTATUS status;     // to complete with
    ULONG information;   // to report
    uint8_t fill;        // written over the whole output room
    uint8_t queue;       // 1: served by the device's thread, after STATUS_PENDING
};

// With METHOD_BUFFERED, input and output share one system buffer, which is why Answer reads the
// request from SystemBuffer before overwriting the same buffer with fill.
constexpr ULONG IOCTL_TEST_ECHO = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Device extension built in place by IoConstructDeviceExtension; the constructor prepares the
// list, its lock and the auto-reset event before the worker thread can touch them.
struct EchoExtension {
    EchoExtension() {
        InitializeListHead(&queue);
        KeInitializeSpinLock(&queueLock);
        KeInitializeEvent(&queueEvent, SynchronizationEvent, FALSE);
    }
    LIST_ENTRY queue;
    KSPIN_LOCK queueLock;
    // A synchronization event: one KeSetEvent wakes Worker once, however many IRPs were queued, so
    // Worker drains the whole list on each wake rather than taking one entry.
    KEVENT queueEvent;
    // Read by Worker after each wake; EchoUnload sets it before signalling the event.
    std::atomic<bool> terminate{false};
    // Referenced thread object, which EchoUnload waits on and then dereferences.
    PKTHREAD worker = nullptr;
    // Linux thread id of the last thread that completed a queued request; stays 0 until Worker
    // completes one.
    std::atomic<pid_t> completingThread{0};
    // Bytes of the last write, replaced whole on each IRP_MJ_WRITE.
    std::vector<uint8_t> written;
};

// Counted per major function by DispatchCreateClose and reset by IrpTest::SetUp, so each test sees
// only its own opens and closes.
std::atomic<int> creates{0};
std::atomic<int> cleanups{0};
std::atomic<int> closes{0};
// Handle to the \Device\Test directory, closed last in EchoUnload, which removes the now temporary
// directory.
HANDLE directoryHandle = nullptr;
PDEVICE_OBJECT echoDevice = nullptr;

EchoExtension* ExtensionOf(PDEVICE_OBJECT device) { return static_cast<EchoExtension*>(device->DeviceExtension); }

// Fills the IRP's IoStatus from its current stack location but does not complete it; both callers
// complete it afterwards. Byte i of a read becomes offset + i truncated to 8 bits, so a read at
// offset 512 yields 0, 1, 2, 3 and so on.
void Answer(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MajorFunction) {
        case IRP_MJ_READ: {
            // Direct I/O delivers the caller's pages as an MDL; mapping them here is what makes
            // the read test see MDL_MAPPED_TO_SYSTEM_VA.
            auto* buffer = static_cast<uint8_t*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
            const LONGLONG offset = stack->Parameters.Read.ByteOffset.QuadPart;
            for (ULONG i = 0; i < stack->Parameters.Read.Length; ++i) buffer[i] = static_cast<uint8_t>(offset + i);
            irp->IoStatus = {STATUS_SUCCESS, stack->Parameters.Read.Length};
            break;
        }
        case IRP_MJ_WRITE: {
            auto* buffer = static_cast<uint8_t*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
            // The extension is found through the stack location's DeviceObject because Answer
            // takes no device argument.
            ExtensionOf(stack->DeviceObject)->written.assign(buffer, buffer + stack->Parameters.Write.Length);
            irp->IoStatus = {STATUS_SUCCESS, stack->Parameters.Write.Length};
            break;
        }
        // Any other major function reaching Answer is a device control that DispatchDeviceControl
        // has already checked to carry a whole EchoRequest.
        default: {
            EchoRequest request;
            // Copied out first because the memset below overwrites this same buffer.
            std::memcpy(&request, irp->AssociatedIrp.SystemBuffer, sizeof(request));
            // Fills all of the output room even when information reports fewer bytes; how much of
            // it reaches the caller is measured by the first two tests.
            std::memset(irp->AssociatedIrp.SystemBuffer, request.fill,
                        stack->Parameters.DeviceIoControl.OutputBufferLength);
            irp->IoStatus = {request.status, request.information};
        }
    }
}

// Body of the device's system thread: sleeps on the queue event, drains every queued IRP in
// arrival order, answers and completes each with IO_DISK_INCREMENT, and exits once terminate is
// set.
void Worker(PVOID context) {
    auto* device = static_cast<PDEVICE_OBJECT>(context);
    EchoExtension* extension = ExtensionOf(device);
    for (;;) {
        KeWaitForSingleObject(&extension->queueEvent, Executive, KernelMode, FALSE, nullptr);
        // EchoUnload sets terminate before signalling, so the wake it causes ends the loop.
        if (extension->terminate) break;
        while (PLIST_ENTRY entry = ExfInterlockedRemoveHeadList(&extension->queue, &extension->queueLock)) {
            PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
            Answer(irp);
            // Stored before completion so that a waiter released by the completion already sees
            // this thread's id.
            extension->completingThread = ::gettid();
            IofCompleteRequest(irp, IO_DISK_INCREMENT);
        }
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// Dispatch for reads, writes and queued controls. The IRP is marked pending before it becomes
// visible to Worker, because Worker may complete it before this function returns.
NTSTATUS Queue(PDEVICE_OBJECT device, PIRP irp) {
    EchoExtension* extension = ExtensionOf(device);
    IoMarkIrpPending(irp);
    // Links through the IRP's own Tail.Overlay.ListEntry, so queuing allocates nothing; Worker
    // gets the IRP back with CONTAINING_RECORD.
    ExfInterlockedInsertTailList(&extension->queue, &irp->Tail.Overlay.ListEntry, &extension->queueLock);
    KeSetEvent(&extension->queueEvent, IO_NO_INCREMENT, FALSE);
    return STATUS_PENDING;
}

// Completes create, cleanup and close at once and only counts them; each reports success with
// FILE_OPENED as Information.
NTSTATUS DispatchCreateClose(PDEVICE_OBJECT, PIRP irp) {
    switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
        case IRP_MJ_CREATE: ++creates; break;
        case IRP_MJ_CLEANUP: ++cleanups; break;
        default: ++closes;
    }
    irp->IoStatus = {STATUS_SUCCESS, FILE_OPENED};
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Any other code, or input shorter than an EchoRequest, is refused before the request is read, so
// the memcpy below and the one in Answer stay within the input.
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_TEST_ECHO ||
        stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(EchoRequest)) {
        irp->IoStatus = {STATUS_INVALID_PARAMETER, 0};
        IofCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_PARAMETER;
    }
    EchoRequest request;
    std::memcpy(&request, irp->AssociatedIrp.SystemBuffer, sizeof(request));
    if (request.queue) return Queue(device, irp);
    Answer(irp);
    // Taken before completion, since the IRP built by IoBuildDeviceIoControlRequest may be freed
    // once IofCompleteRequest returns.
    const NTSTATUS status = irp->IoStatus.Status;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Undoes EchoEntry in reverse: stops and waits for the worker, drops its reference, removes the
// link and the device, and closes the directory handle last.
void EchoUnload(PDRIVER_OBJECT) {
    EchoExtension* extension = ExtensionOf(echoDevice);
    extension->terminate = true;
    KeSetEvent(&extension->queueEvent, IO_NO_INCREMENT, FALSE);
    // Waits on the thread object itself, which is signalled when Worker calls
    // PsTerminateSystemThread; only after that is it done touching the extension that
    // IoDeleteDevice frees.
    KeWaitForSingleObject(extension->worker, Executive, KernelMode, FALSE, nullptr);
    ObfDereferenceObject(extension->worker);
    IoDeleteSymbolicLink(u"\\DosDevices\\TestEcho");
    IoDeleteDevice(echoDevice);
    ZwClose(directoryHandle);
}

// Driver entry; each step returns the failing status at once, and the dispatch table and unload
// routine are set only after every step has succeeded.
NTSTATUS EchoEntry(PDRIVER_OBJECT driver, std::u16string_view) {
    OBJECT_ATTRIBUTES attributes;
    // Created OBJ_PERMANENT and made temporary right after, so the directory lasts exactly as long
    // as directoryHandle stays open.
    InitializeObjectAttributes(&attributes, u"\\Device\\Test", OBJ_PERMANENT, nullptr, nullptr);
    NTSTATUS status = ZwCreateDirectoryObject(&directoryHandle, DIRECTORY_ALL_ACCESS, &attributes);
    if (!NT_SUCCESS(status)) return status;
    ZwMakeTemporaryObject(directoryHandle);
    status = IoCreateDevice(driver, sizeof(EchoExtension), u"\\Device\\Test\\Echo", FILE_DEVICE_DISK, 0, FALSE,
                            &echoDevice);
    if (!NT_SUCCESS(status)) return status;
    // Reads and writes then carry an MDL describing the caller's buffer, which Answer maps.
    echoDevice->Flags |= DO_DIRECT_IO;
    // The extension memory from IoCreateDevice is raw; this constructs EchoExtension in it so the
    // list, lock, event and vector are ready before the thread below starts.
    EchoExtension* extension = IoConstructDeviceExtension<EchoExtension>(echoDevice);
    HANDLE thread = nullptr;
    status = PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Worker, echoDevice);
    if (!NT_SUCCESS(status)) return status;
    // A referenced pointer lets the handle be closed here while EchoUnload can still wait for the
    // thread.
    status = ObReferenceObjectByHandle(thread, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &extension->worker,
                                       nullptr);
    ZwClose(thread);
    if (!NT_SUCCESS(status)) return status;
    IoCreateSymbolicLink(u"\\DosDevices\\TestEcho", u"\\Device\\Test\\Echo");

    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    // Reads and writes go straight to Queue, so they always return STATUS_PENDING and complete on
    // the worker thread.
    driver->MajorFunction[IRP_MJ_READ] = Queue;
    driver->MajorFunction[IRP_MJ_WRITE] = Queue;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driver->DriverUnload = EchoUnload;
    return STATUS_SUCCESS;
}

// Each test loads a fresh echo driver and holds the device open through file_, obtained by the DOS
// name. TearDown drops that reference before unloading, so cleanup and close reach a driver that
// is still present.
class IrpTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // The counters are globals that would otherwise carry over between tests.
        creates = cleanups = closes = 0;
        ASSERT_STATUS(STATUS_SUCCESS, kernel::LoadedDriver::Load(EchoEntry, u"\\Driver\\Echo", u"", &driver_));
        ASSERT_STATUS(STATUS_SUCCESS, IoGetDeviceObjectPointer(u"\\??\\TestEcho", FILE_READ_ATTRIBUTES, &file_, &device_));
    }
    void TearDown() override {
        if (file_) ObfDereferenceObject(file_);
        driver_.reset();
        KernelTest::TearDown();
    }

    // The way the driver talks to another driver: build, call, wait on the event.
    IO_STATUS_BLOCK SendEcho(const EchoRequest& request, void* output, ULONG outputLength) {
        // Notification event that the I/O manager sets when this IRP completes, and that then
        // stays set.
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        // Initial values that completion must overwrite, so a block left untouched fails the
        // checks.
        IO_STATUS_BLOCK ioStatus{STATUS_UNSUCCESSFUL, 0xDEAD};
        EchoRequest input = request;
        PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_TEST_ECHO, device_, &input, sizeof(input), output, outputLength,
                                                 FALSE, &event, &ioStatus);
        if (!irp) return {STATUS_INSUFFICIENT_RESOURCES, 0};
        // The built IRP carries no file object; setting it on the next stack location hands the
        // driver the file this fixture opened.
        IoGetNextIrpStackLocation(irp)->FileObject = file_;
        lastCallStatus_ = IofCallDriver(device_, irp);
        // Only a pending return needs the wait; otherwise the status block was filled before
        // IofCallDriver returned.
        if (lastCallStatus_ == STATUS_PENDING) {
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        }
        return ioStatus;
    }

    std::unique_ptr<kernel::LoadedDriver> driver_;
    PFILE_OBJECT file_ = nullptr;
    PDEVICE_OBJECT device_ = nullptr;
    // IofCallDriver's return from the last SendEcho, which lets tests tell inline completion from
    // STATUS_PENDING.
    NTSTATUS lastCallStatus_ = STATUS_UNSUCCESSFUL;
};

// The output room is 8 of the 16 bytes. Whether the driver reports 8 or 64, only the first 8 bytes
// become 0xAB and the rest keep 0x11, while Information is passed back unchanged.
TEST_F(IrpTest, BufferedOutputIsCopiedBackNeverBeyondTheRoomOffered) {
    for (ULONG information : {8u, 64u}) {
        uint8_t output[16];
        std::memset(output, 0x11, sizeof(output));
        const IO_STATUS_BLOCK ioStatus = SendEcho({STATUS_SUCCESS, information, 0xAB, 0}, output, 8);
        EXPECT_STATUS(STATUS_SUCCESS, ioStatus.Status);
        EXPECT_EQ(ioStatus.Information, information);
        for (size_t i = 0; i < sizeof(output); ++i) {
            EXPECT_EQ(output[i], i < 8 ? 0xAB : 0x11) << "byte " << i << ", Information " << information;
        }
    }
}

// Buffered output is copied back for a warning such as STATUS_BUFFER_OVERFLOW, as far as
// Information says (4 of 8 bytes here), but never for an error. Success with Information 0 copies
// nothing. Each case completes inline, so the call status equals the final status.
TEST_F(IrpTest, OutputComesBackForSuccessAndWarningsButNotForErrors) {
    struct Case {
        NTSTATUS status;
        ULONG information;
        size_t copied;
    };
    for (const Case& testCase : {Case{STATUS_BUFFER_OVERFLOW, 4, 4}, Case{STATUS_INVALID_PARAMETER, 8, 0},
                                 Case{STATUS_SUCCESS, 0, 0}}) {
        uint8_t output[8];
        std::memset(output, 0x11, sizeof(output));
        const IO_STATUS_BLOCK ioStatus = SendEcho({testCase.status, testCase.information, 0xCD, 0}, output, 8);
        EXPECT_STATUS(testCase.status, ioStatus.Status);
        EXPECT_STATUS(testCase.status, lastCallStatus_);
        for (size_t i = 0; i < sizeof(output); ++i) {
            EXPECT_EQ(output[i], i < testCase.copied ? 0xCD : 0x11) << NtStatusName(testCase.status) << " byte " << i;
        }
    }
}

// With queue = 1 the control goes through the worker: IofCallDriver returns STATUS_PENDING,
// SendEcho waits on its event, and the recorded completing thread differs from the test thread.
TEST_F(IrpTest, PendingRequestIsCompletedByTheDeviceThread) {
    uint8_t output[4] = {};
    const IO_STATUS_BLOCK ioStatus = SendEcho({STATUS_SUCCESS, 4, 0x5A, 1}, output, sizeof(output));
    EXPECT_STATUS(STATUS_PENDING, lastCallStatus_);
    EXPECT_STATUS(STATUS_SUCCESS, ioStatus.Status);
    EXPECT_EQ(ioStatus.Information, 4u);
    EXPECT_EQ(output[3], 0x5A);
    const pid_t completer = ExtensionOf(device_)->completingThread;
    EXPECT_NE(completer, 0);
    EXPECT_NE(completer, ::gettid());
}

// SetUp's open is the first create and the second open adds one. Taking and dropping an extra
// reference shows close waits for the last reference; dropping that last one sends cleanup and
// then close.
TEST_F(IrpTest, OpeningSendsCreateAndTheLastReferenceSendsCleanupAndClose) {
    EXPECT_EQ(creates, 1);
    PFILE_OBJECT second = nullptr;
    PDEVICE_OBJECT device = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, IoGetDeviceObjectPointer(u"\\Device\\Test\\Echo", 0, &second, &device));
    EXPECT_EQ(device, device_);
    EXPECT_EQ(creates, 2);
    ObfReferenceObject(second);
    ObfDereferenceObject(second);
    EXPECT_EQ(closes, 0) << "a reference is still held";
    ObfDereferenceObject(second);
    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(closes, 1);
}

// The echo driver sets no handler for IRP_MJ_FLUSH_BUFFERS, so the request comes back as
// STATUS_INVALID_DEVICE_REQUEST, both as the return value and in the IRP.
TEST_F(IrpTest, MajorFunctionTheDriverDoesNotServeIsAnInvalidRequest) {
    kernel::IrpPtr irp = kernel::AllocateIrp(device_->StackSize);
    ASSERT_NE(irp, nullptr);
    IoGetNextIrpStackLocation(irp.get())->MajorFunction = IRP_MJ_FLUSH_BUFFERS;
    EXPECT_STATUS(STATUS_INVALID_DEVICE_REQUEST, kernel::SendIrpAndWait(device_, irp.get()));
    EXPECT_STATUS(STATUS_INVALID_DEVICE_REQUEST, irp->IoStatus.Status);
}

// Starting 3 bytes into the vector gives the MDL a nonzero page offset; the MDL must still
// describe that exact address, and byte i of the read at offset 512 must equal (512 + i) truncated
// to 8 bits.
TEST_F(IrpTest, DirectReadAndWriteReachTheCallersBufferThroughItsMdl) {
    std::vector<uint8_t> buffer(4096 + 3, 0);
    uint8_t* unaligned = buffer.data() + 3;
    kernel::IrpPtr read = kernel::BuildReadWriteIrp(IRP_MJ_READ, device_, unaligned, 4096, 512, file_);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(read->MdlAddress, nullptr);
    EXPECT_EQ(MmGetMdlVirtualAddress(read->MdlAddress), unaligned);
    EXPECT_STATUS(STATUS_SUCCESS, kernel::SendIrpAndWait(device_, read.get()));
    EXPECT_EQ(read->IoStatus.Information, 4096u);
    EXPECT_TRUE(read->MdlAddress->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA);
    // PendingReturned is set because Queue marked the IRP pending; PriorityBoost carries the
    // IO_DISK_INCREMENT that Worker passed.
    EXPECT_TRUE(read->PendingReturned);
    EXPECT_EQ(read->PriorityBoost, IO_DISK_INCREMENT);
    for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(unaligned[i], static_cast<uint8_t>(512 + i)) << "byte " << i;

    std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    kernel::IrpPtr write = kernel::BuildReadWriteIrp(IRP_MJ_WRITE, device_, data.data(), 5, 0, file_);
    ASSERT_NE(write, nullptr);
    EXPECT_STATUS(STATUS_SUCCESS, kernel::SendIrpAndWait(device_, write.get()));
    EXPECT_EQ(ExtensionOf(device_)->written, data);
}

// The callback must run exactly once, on a thread other than the test's, and receive ownership of
// the finished IRP; the promise carries its status and thread id back.
TEST_F(IrpTest, AsynchronousSendHandsTheCompletedIrpToTheCallbackOnce) {
    std::vector<uint8_t> buffer(1024);
    std::promise<std::pair<NTSTATUS, pid_t>> completed;
    std::atomic<int> calls{0};
    kernel::IrpPtr irp = kernel::BuildReadWriteIrp(IRP_MJ_READ, device_, buffer.data(), 1024, 0, file_);
    ASSERT_NE(irp, nullptr);
    const NTSTATUS sent = kernel::SendIrpAsync(device_, std::move(irp), [&](kernel::IrpPtr done) {
        ++calls;
        completed.set_value({done->IoStatus.Status, ::gettid()});
    });
    EXPECT_STATUS(STATUS_PENDING, sent);
    // Blocks until the callback has set the promise.
    const auto [status, thread] = completed.get_future().get();
    EXPECT_STATUS(STATUS_SUCCESS, status);
    EXPECT_NE(thread, ::gettid());
    EXPECT_EQ(buffer[1023], static_cast<uint8_t>(1023));
    EXPECT_EQ(calls, 1);
}

// The IRP built here holds its own copies of the input and 6 bytes of output room, and
// DeviceControlOutput exposes what came back. Because queue = 1, it also passes through the
// worker.
TEST_F(IrpTest, DoorControlRequestOwnsItsBuffersAndShowsTheOutput) {
    const EchoRequest request{STATUS_SUCCESS, 6, 0x42, 1};
    const auto* bytes = reinterpret_cast<const std::byte*>(&request);
    kernel::IrpPtr irp = kernel::BuildDeviceControlIrp(device_, IOCTL_TEST_ECHO, {bytes, sizeof(request)}, 6, file_);
    ASSERT_NE(irp, nullptr);
    EXPECT_STATUS(STATUS_SUCCESS, kernel::SendIrpAndWait(device_, irp.get()));
    const auto output = kernel::DeviceControlOutput(*irp);
    ASSERT_EQ(output.size(), 6u);
    for (std::byte b : output) EXPECT_EQ(b, std::byte{0x42});
}

// Unloading deletes the device while file_ still references it; a new request then fails with
// STATUS_NO_SUCH_DEVICE, and releasing file_ sends no close.
TEST_F(IrpTest, RequestsToADeletedDeviceAreRefusedAndItsFileClosesQuietly) {
    driver_.reset();  // deletes the device while file_ still holds it
    kernel::IrpPtr irp = kernel::AllocateIrp(device_->StackSize);
    ASSERT_NE(irp, nullptr);
    IoGetNextIrpStackLocation(irp.get())->MajorFunction = IRP_MJ_READ;
    EXPECT_STATUS(STATUS_NO_SUCH_DEVICE, kernel::SendIrpAndWait(device_, irp.get()));
    ObfDereferenceObject(file_);
    file_ = nullptr;
    EXPECT_EQ(closes, 0) << "the driver is gone; nothing is sent to it";
}

// Each case is packed with CTL_CODE and unpacked with the four field macros. In the first case,
// 0x8000 << 16, access 3 << 14 = 0xC000, function 0x800 << 2 = 0x2000 and METHOD_BUFFERED 0 give
// 0x8000E000.
TEST(ControlCodes, PackAndUnpackTheKnownCodes) {
    struct Case {
        ULONG code;
        DEVICE_TYPE deviceType;
        ULONG function;
        ULONG method;
        ULONG access;
    };
    const Case cases[] = {
        {0x8000E000, 0x8000, 0x800, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS},
        {0x8000E010, 0x8000, 0x804, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS},
        {0x006D402C, MOUNTMGRCONTROLTYPE, 11, METHOD_BUFFERED, FILE_READ_ACCESS},
        {0x006DC000, MOUNTMGRCONTROLTYPE, 0, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS},
        {0x00070000, FILE_DEVICE_DISK, 0, METHOD_BUFFERED, FILE_ANY_ACCESS},
        {0x004D0008, MOUNTDEVCONTROLTYPE, 2, METHOD_BUFFERED, FILE_ANY_ACCESS},
        {0x002D4800, FILE_DEVICE_MASS_STORAGE, 0x200, METHOD_BUFFERED, FILE_READ_ACCESS},
        {0x0002404C, FILE_DEVICE_CD_ROM, 0x13, METHOD_BUFFERED, FILE_READ_ACCESS},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CTL_CODE(c.deviceType, c.function, c.method, c.access), c.code) << std::hex << c.code;
        EXPECT_EQ(DEVICE_TYPE_FROM_CTL_CODE(c.code), c.deviceType);
        EXPECT_EQ(FUNCTION_FROM_CTL_CODE(c.code), c.function);
        EXPECT_EQ(METHOD_FROM_CTL_CODE(c.code), c.method);
        EXPECT_EQ(ACCESS_FROM_CTL_CODE(c.code), c.access);
    }
}

}  // namespace
