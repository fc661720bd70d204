// The five private control requests, served in the device thread they were queued to:
// allocation and the device count in device 0's, mount, unmount and query in the
// target device's. Each handler leaves a status and Information in the request.
#pragma once

#include "platform/kernel/kernel.h"

// Serves the queued device-control request on device (the device whose thread runs).
void ServePrivateControl(PDEVICE_OBJECT device, PIRP irp);
