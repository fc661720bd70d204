// A file object: one open of a device. Opening sends IRP_MJ_CREATE to the device
// (OpenDeviceFile, IoGetDeviceObjectPointer); when the last reference goes, the device
// gets IRP_MJ_CLEANUP and IRP_MJ_CLOSE for it, sent from the thread that gave the
// reference back and waited for, so a driver completes them at once rather than queue
// them. The file object keeps its device object alive.
#pragma once

#include <string>

#include "platform/kernel/device_object.h"
#include "platform/kernel/object_header.h"

class FILE_OBJECT final : public OBJECT_HEADER {
public:
    // Takes a reference on the device.
    explicit FILE_OBJECT(PDEVICE_OBJECT device);
    // Sends cleanup and close if the open succeeded and the device is still there.
    ~FILE_OBJECT() override;

    PDEVICE_OBJECT DeviceObject;
    PVOID FsContext = nullptr;  // free for the device's driver
    PVOID FsContext2 = nullptr;
    ULONG Flags = 0;
    std::u16string FileName;

    // Set once IRP_MJ_CREATE succeeded: from then on closing is the device's business.
    void MarkOpened() { opened_ = true; }
    // Set when the file counts against an exclusive device's single open.
    void MarkCounted() { counted_ = true; }

private:
    bool opened_ = false;
    bool counted_ = false;
};
using PFILE_OBJECT = FILE_OBJECT*;
