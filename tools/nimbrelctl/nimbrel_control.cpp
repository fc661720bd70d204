/*
 * Wraps a DeviceHandle opened on the driver's control device and turns each control request into a
 * single DeviceIoControl call with fixed-size buffers. Open is the only way to get an instance,
 * and every other method goes through that handle. Requests that return data pass through
 * RequireOutput, so they succeed only with a success status and exactly the expected number of
 * reply bytes.
 */
#include "tools/nimbrelctl/nimbrel_control.h"

#include "formats/control_codes.h"

namespace {

constexpr char16_t kControlDeviceName[] = u"\\\\.\\NimbrelA";

// A request that must come back with exactly `expected` output bytes to count.
NTSTATUS RequireOutput(const IO_STATUS_BLOCK& result, uint32_t returned, uint32_t expected) {
    if (!NT_SUCCESS(result.Status)) {
        return result.Status;
    }
    // A success status with a reply of the wrong length is still a failure, for example 1 byte
    // back where 2 are expected.
    return returned == expected ? STATUS_SUCCESS : STATUS_DRIVER_INTERNAL_ERROR;
}

}  // namespace

NTSTATUS NimbrelControl::Open(const std::string& root, std::unique_ptr<NimbrelControl>* control) {
    std::unique_ptr<DeviceHandle> handle;
    const NTSTATUS status = DeviceHandle::Open(root, kControlDeviceName, &handle);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    control->reset(new NimbrelControl(std::move(handle)));
    return STATUS_SUCCESS;
}

NTSTATUS NimbrelControl::AllocateDevice(bool readOnly, uint16_t* number) {
    // The wanted mode is sent as a 16-bit 1 for read-only or 0 for writable.
    const uint16_t wanted = readOnly ? 1 : 0;
    uint16_t answer = 0;
    uint32_t returned = 0;
    const IO_STATUS_BLOCK result = handle_->DeviceIoControl(
        IOCTL_VDISK_ALLOCATE_DEVICE, &wanted, sizeof(wanted), &answer, sizeof(answer), &returned);
    const NTSTATUS status = RequireOutput(result, returned, sizeof(answer));
    *number = NT_SUCCESS(status) ? answer : 0;
    // Device 0 is the control device: as an answer it means failure.
    return NT_SUCCESS(status) && answer == 0 ? STATUS_UNSUCCESSFUL : status;
}

NTSTATUS NimbrelControl::Mount(const MOUNT_REQUEST& request) {
    // Mount and MountStrong send the same control code; only the buffer and its length differ.
    return handle_->DeviceIoControl(IOCTL_VDISK_MOUNT, &request, sizeof(request), nullptr, 0).Status;
}

NTSTATUS NimbrelControl::MountStrong(const STRONG_MOUNT_REQUEST& request) {
    return handle_->DeviceIoControl(IOCTL_VDISK_MOUNT, &request, sizeof(request), nullptr, 0).Status;
}

NTSTATUS NimbrelControl::Unmount(uint16_t number) {
    return handle_->DeviceIoControl(IOCTL_VDISK_UNMOUNT, &number, sizeof(number), nullptr, 0).Status;
}

NTSTATUS NimbrelControl::DeviceCount(uint16_t* count) {
    uint32_t returned = 0;
    const IO_STATUS_BLOCK result =
        handle_->DeviceIoControl(IOCTL_VDISK_DEVICE_COUNT, nullptr, 0, count, sizeof(*count), &returned);
    return RequireOutput(result, returned, sizeof(*count));
}

NTSTATUS NimbrelControl::QueryVolume(uint16_t number, OPEN_VOLUME_INFORMATION* volume) {
    uint32_t returned = 0;
    const IO_STATUS_BLOCK result = handle_->DeviceIoControl(
        IOCTL_VDISK_QUERY_VOLUME, &number, sizeof(number), volume, sizeof(*volume), &returned);
    return RequireOutput(result, returned, sizeof(*volume));
}
