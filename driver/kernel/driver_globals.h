// The driver's own state beside its devices. One driver runs per kernel session, and
// DriverEntry starts it afresh, so the driver can be loaded and unloaded repeatedly in
// one process.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"

struct DRIVER_GLOBALS {
    // Device numbers issued so far, which is also the next one to issue. Written only by
    // DriverEntry and by device 0's thread.
    uint16_t DeviceCount = 0;
    // The object directory "\Device\Nimbrel"; closing it removes the directory.
    HANDLE DirectoryHandle = nullptr;
};

DRIVER_GLOBALS& DriverGlobals();
