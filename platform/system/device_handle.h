// A handle of one of the driver's devices, opened from user mode through the driver's
// socket (<root>/nimbrel.sock). The program's control requests go through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/ntstatus.h"

class DeviceHandle {
public:
    // Opens the device named name ("\\.\NimbrelA") of the driver serving root. Returns the
    // status of the open; a driver that is not running gives STATUS_OBJECT_NAME_NOT_FOUND.
    static NTSTATUS Open(const std::string& root, const std::u16string& name, std::unique_ptr<DeviceHandle>* handle);

    ~DeviceHandle();  // closes the handle
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    // Sends one control request: input bytes in, at most outputLength bytes back into
    // output. Returns the status and Information; *returned is the number of output
    // bytes written. A connection the driver has closed gives STATUS_NO_SUCH_DEVICE.
    IO_STATUS_BLOCK DeviceIoControl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                                    uint32_t outputLength, uint32_t* returned = nullptr);

private:
    explicit DeviceHandle(int fd) : fd_(fd) {}
    int fd_;
};

// The namespace root of this system: $TESSALINE_ROOT, or /run/tessaline.
std::string NamespaceRoot();
