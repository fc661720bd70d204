// The driver object: the dispatch routine of every major function, the unload routine
// and the list of the driver's devices.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

class DEVICE_OBJECT;
struct IRP;
class DRIVER_OBJECT;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PIRP = IRP*;
using PDRIVER_OBJECT = DRIVER_OBJECT*;

// Major function codes: the index into MajorFunction and a stack location's MajorFunction.
inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CREATE_NAMED_PIPE = 0x01;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_READ = 0x03;
inline constexpr UCHAR IRP_MJ_WRITE = 0x04;
inline constexpr UCHAR IRP_MJ_QUERY_INFORMATION = 0x05;
inline constexpr UCHAR IRP_MJ_SET_INFORMATION = 0x06;
inline constexpr UCHAR IRP_MJ_QUERY_EA = 0x07;
inline constexpr UCHAR IRP_MJ_SET_EA = 0x08;
inline constexpr UCHAR IRP_MJ_FLUSH_BUFFERS = 0x09;
inline constexpr UCHAR IRP_MJ_QUERY_VOLUME_INFORMATION = 0x0a;
inline constexpr UCHAR IRP_MJ_SET_VOLUME_INFORMATION = 0x0b;
inline constexpr UCHAR IRP_MJ_DIRECTORY_CONTROL = 0x0c;
inline constexpr UCHAR IRP_MJ_FILE_SYSTEM_CONTROL = 0x0d;
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0e;
inline constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0f;
inline constexpr UCHAR IRP_MJ_SHUTDOWN = 0x10;
inline constexpr UCHAR IRP_MJ_LOCK_CONTROL = 0x11;
inline constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
inline constexpr UCHAR IRP_MJ_CREATE_MAILSLOT = 0x13;
inline constexpr UCHAR IRP_MJ_QUERY_SECURITY = 0x14;
inline constexpr UCHAR IRP_MJ_SET_SECURITY = 0x15;
inline constexpr UCHAR IRP_MJ_POWER = 0x16;
inline constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
inline constexpr UCHAR IRP_MJ_DEVICE_CHANGE = 0x18;
inline constexpr UCHAR IRP_MJ_QUERY_QUOTA = 0x19;
inline constexpr UCHAR IRP_MJ_SET_QUOTA = 0x1a;
inline constexpr UCHAR IRP_MJ_PNP = 0x1b;
inline constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1b;

using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp);
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT driver);
using PDRIVER_INITIALIZE = NTSTATUS (*)(PDRIVER_OBJECT driver, std::u16string_view registryPath);

class DRIVER_OBJECT {
public:
    // Every major function starts out completing its requests with
    // STATUS_INVALID_DEVICE_REQUEST.
    DRIVER_OBJECT();
    DRIVER_OBJECT(const DRIVER_OBJECT&) = delete;
    DRIVER_OBJECT& operator=(const DRIVER_OBJECT&) = delete;

    // The driver's devices, the most recently created first, linked by NextDevice.
    // IoCreateDevice and IoDeleteDevice change the list; the driver only walks it.
    std::atomic<PDEVICE_OBJECT> DeviceObject{nullptr};
    ULONG Flags = 0;
    std::u16string DriverName;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
    PDRIVER_UNLOAD DriverUnload = nullptr;

private:
    friend NTSTATUS IoCreateDevice(PDRIVER_OBJECT, ULONG, std::u16string_view, ULONG, ULONG, BOOLEAN,
                                   PDEVICE_OBJECT*);
    friend void IoDeleteDevice(PDEVICE_OBJECT);
    std::mutex deviceListMutex_;  // serialises changes of the device list
};
