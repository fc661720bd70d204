// The driver's private control requests, as nimbrelctl sends them to the control
// device "\\.\NimbrelA" of the driver serving a namespace root.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/mount_request.h"
#include "platform/kernel/ntstatus.h"
#include "platform/system/device_handle.h"

class NimbrelControl {
public:
    // Opens the control device. STATUS_OBJECT_NAME_NOT_FOUND: no driver serves root.
    static NTSTATUS Open(const std::string& root, std::unique_ptr<NimbrelControl>* control);

    // A free device for a writable or a read-only mount; *number is 0 on failure.
    NTSTATUS AllocateDevice(bool readOnly, uint16_t* number);
    NTSTATUS Mount(const MOUNT_REQUEST& request);
    NTSTATUS MountStrong(const STRONG_MOUNT_REQUEST& request);
    NTSTATUS Unmount(uint16_t number);
    NTSTATUS DeviceCount(uint16_t* count);
    // What device number serves; success only with the whole record (key zeroed).
    NTSTATUS QueryVolume(uint16_t number, OPEN_VOLUME_INFORMATION* volume);

private:
    explicit NimbrelControl(std::unique_ptr<DeviceHandle> handle) : handle_(std::move(handle)) {}
    std::unique_ptr<DeviceHandle> handle_;
};
