/*
 * Implements the fake mount manager driver that the tests load beside the driver under test. The
 * constructor loads it through LoadedDriver::Load with Entry, which creates
 * \Device\MountPointManager and routes every major function to DispatchCreateClose except device
 * control. DispatchControl copies each control request into a MountManagerRequest, first querying
 * the volume's name when the request is an arrival. It appends the request to requests_ under
 * mutex_, and a delete-points request then blocks in WaitWhileHeld while holdDeletePoints_ is set.
 * The destructor releases any held request before unloading the driver.
 */
#include "tests/driver/fake_mount_manager.h"

#include <chrono>
#include <cstring>

#include "platform/kernel/control_codes.h"
#include "platform/kernel/security_identity.h"

namespace {

// DriverEntry and the dispatch routines are plain functions: they find the one
// stand-in that is loaded here.
FakeMountManager* loaded = nullptr;

// Information is always set to 0, the completion gives no priority boost, and the status is
// returned so a dispatch routine can return it directly.
NTSTATUS Complete(PIRP irp, NTSTATUS status) {
    irp->IoStatus = {status, 0};
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Asks the arriving volume for its name, as the real mount manager does.
NTSTATUS QueryDeviceName(const std::vector<uint8_t>& arrival, std::u16string* name) {
    // The arrival input is a 16-bit byte length followed by that many bytes of UTF-16 name: 44
    // bytes for a 42-byte name, giving a 21-character target. Input shorter than the prefix, or
    // shorter than the length it claims, is refused.
    if (arrival.size() < 2) return STATUS_INVALID_PARAMETER;
    uint16_t length;
    std::memcpy(&length, arrival.data(), 2);
    if (arrival.size() < 2u + length) return STATUS_INVALID_PARAMETER;
    std::u16string target(length / 2, u'\0');
    std::memcpy(target.data(), arrival.data() + 2, length);

    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoGetDeviceObjectPointer(target, FILE_READ_ATTRIBUTES, &file, &device);
    if (!NT_SUCCESS(status)) return status;
    // open keeps the file object from IoGetDeviceObjectPointer referenced until return, while the
    // IRP sent through it is in flight.
    const auto open = kernel::ObjectRef<FILE_OBJECT>::Adopt(file);
    kernel::IrpPtr irp = kernel::BuildDeviceControlIrp(device, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, {}, 512, file);
    status = kernel::SendIrpAndWait(device, irp.get());
    std::span<const std::byte> answer = kernel::DeviceControlOutput(*irp);
    // The answer is length-prefixed too. If fewer bytes came back than its length claims, name is
    // resized but stays zero-filled.
    if (NT_SUCCESS(status) && answer.size() >= 2) {
        std::memcpy(&length, answer.data(), 2);
        name->assign(length / 2, u'\0');
        if (answer.size() >= 2u + length) std::memcpy(name->data(), answer.data() + 2, length);
    }
    return status;
}

}  // namespace

FakeMountManager::FakeMountManager() {
    loaded = this;
    status_ = kernel::LoadedDriver::Load(Entry, u"\\Driver\\MountMgr", u"", &driver_);
}

FakeMountManager::~FakeMountManager() {
    ReleaseDeletePoints();
    driver_.reset();
    loaded = nullptr;
}

NTSTATUS FakeMountManager::Entry(PDRIVER_OBJECT driver, std::u16string_view) {
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, 0, u"\\Device\\MountPointManager", FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) return status;
    device->Flags |= DO_BUFFERED_IO;
    // Every entry is first set to the create/close routine, which completes with success, so every
    // major function except device control succeeds at once.
    for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction) dispatch = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    return STATUS_SUCCESS;
}

NTSTATUS FakeMountManager::DispatchCreateClose(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS); }

NTSTATUS FakeMountManager::DispatchControl(PDEVICE_OBJECT, PIRP irp) {
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    MountManagerRequest request;
    request.code = stack->Parameters.DeviceIoControl.IoControlCode;
    const auto* input = static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    if (input) request.input.assign(input, input + stack->Parameters.DeviceIoControl.InputBufferLength);
    request.outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    // The impersonation state is read from the thread that sent the request, since dispatch runs
    // in that thread.
    request.senderImpersonating = kernel::CurrentThreadImpersonates();
    if (request.code == IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION) {
        // The query is sent and awaited inside this dispatch, in the thread that announced the
        // volume.
        request.deviceNameQuery = QueryDeviceName(request.input, &request.deviceNameAnswered);
    }
    // deletion is captured before request is moved into the log.
    const bool deletion = request.code == IOCTL_MOUNTMGR_DELETE_POINTS;
    loaded->Record(std::move(request));
    // The request is logged before the wait, so Requests already shows a delete request while it
    // is held.
    if (deletion) loaded->WaitWhileHeld();
    return Complete(irp, STATUS_SUCCESS);
}

void FakeMountManager::Record(MountManagerRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

void FakeMountManager::WaitWhileHeld() {
    std::unique_lock lock(mutex_);
    // deletePointsWaiting_ becomes true only when a hold is set, and the notify wakes
    // WaitForHeldDeletePoints. The wait then lasts until ReleaseDeletePoints clears the hold.
    deletePointsWaiting_ = holdDeletePoints_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holdDeletePoints_; });
    deletePointsWaiting_ = false;
}

std::vector<MountManagerRequest> FakeMountManager::Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<MountManagerRequest> FakeMountManager::RequestsWithCode(ULONG code) {
    std::vector<MountManagerRequest> matching;
    // Requests returns a copy, so moving out of its elements leaves requests_ untouched.
    for (MountManagerRequest& request : Requests()) {
        if (request.code == code) matching.push_back(std::move(request));
    }
    return matching;
}

void FakeMountManager::HoldDeletePoints() {
    std::lock_guard lock(mutex_);
    holdDeletePoints_ = true;
}

bool FakeMountManager::WaitForHeldDeletePoints() {
    std::unique_lock lock(mutex_);
    // Returns false if 10 seconds pass without a held delete request waiting.
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return deletePointsWaiting_; });
}

void FakeMountManager::ReleaseDeletePoints() {
    std::lock_guard lock(mutex_);
    holdDeletePoints_ = false;
    changed_.notify_all();
}
