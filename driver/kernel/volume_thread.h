// The system thread of one device: it serves the device's queue, one request at a time
// in arrival order, so a volume's engine and mount state have a single writer.
#pragma once

#include "platform/kernel/kernel.h"

// Start routine; context is the device (PDEVICE_OBJECT).
void VolumeThread(PVOID context);
