// The Nimbrel driver's start. A host loads it into a running kernel session:
//
//     std::unique_ptr<kernel::LoadedDriver> driver;
//     NTSTATUS status = kernel::LoadedDriver::Load(DriverEntry, u"\\Driver\\Nimbrel", registryPath, &driver);
//
// and unloads it by destroying the LoadedDriver (after stopping the doors: at unload no
// handle to its devices is open).
#pragma once

#include <string_view>

#include "platform/kernel/kernel.h"

// Creates the directory "\Device\Nimbrel", device 0 with its link "\DosDevices\NimbrelA"
// and its thread, and sets the dispatch and unload routines. On failure nothing remains.
NTSTATUS DriverEntry(PDRIVER_OBJECT driver, std::u16string_view registryPath);

// Device 0's thread deletes the volume devices (each thread closing its volume), then
// device 0 and its link go, then the directory.
void DriverUnload(PDRIVER_OBJECT driver);
