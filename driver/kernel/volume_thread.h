// The system thread of one device: it takes the device's queue in arrival order and is the
// single writer of a volume's engine and mount state. It allocates the chunks a write
// needs and hands reads and writes to a few transfer workers that run beside it, keeping
// a small one for itself when no request waits behind it; a request waits for every
// earlier one under way that shares its bytes (concurrent_transfers.h).
#pragma once

#include "platform/kernel/kernel.h"

// Start routine; context is the device (PDEVICE_OBJECT).
void VolumeThread(PVOID context);
