// The driver's devices: device 0, the control device, and the volume devices 1, 2, ...
// Each carries a VOLUME_DEVICE_EXTENSION and has one system thread serving its queue.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/engine/volume_device_extension.h"
#include "platform/kernel/kernel.h"

inline VOLUME_DEVICE_EXTENSION* DeviceRecord(PDEVICE_OBJECT device) {
    return static_cast<VOLUME_DEVICE_EXTENSION*>(device->DeviceExtension);
}

// Creates device "\Device\Nimbrel\Disk<n>" with its record, queue and thread; the
// read-only kind is FILE_READ_ONLY_DEVICE with ReadOnly 1 from the start. Device 0 also
// gets its link "\DosDevices\NimbrelA". On failure no part of the device remains.
NTSTATUS CreateVolumeDevice(PDRIVER_OBJECT driver, uint16_t deviceNumber, bool readOnlyKind);

// Stops the device's thread (which closes the device's backing store first), deletes
// the device and returns the device after it in the driver's list.
PDEVICE_OBJECT DeleteVolumeDevice(PDEVICE_OBJECT device);

// Deletes every device of the driver except device 0.
void DeleteVolumeDevices(PDRIVER_OBJECT driver);

// The device of the driver with this number that is ready for requests, or null.
PDEVICE_OBJECT FindVolumeDevice(PDRIVER_OBJECT driver, uint16_t deviceNumber);

// Whether a device is set up completely and not being deleted.
inline bool DeviceReady(PDEVICE_OBJECT device) {
    return !(device->Flags & DO_DEVICE_INITIALIZING) && !device->DeletePending();
}

// A file opened on a device is stamped with the mount it was opened on (0: none), so
// that its reads and writes never reach a later volume on the same device.
inline void StampFileWithMount(PFILE_OBJECT file, uint64_t mountGeneration) {
    file->FsContext2 = reinterpret_cast<PVOID>(static_cast<uintptr_t>(mountGeneration));
}
inline uint64_t MountOfFile(PFILE_OBJECT file) { return reinterpret_cast<uintptr_t>(file->FsContext2); }

// TerminateThread is written by the deleting thread and read by the device's own, which
// marks it once more as the last thing it does with the record.
inline constexpr uint8_t kThreadEndRequested = 1;
inline constexpr uint8_t kThreadEnded = 2;
inline void RequestThreadEnd(VOLUME_DEVICE_EXTENSION& record) {
    std::atomic_ref<uint8_t>(record.TerminateThread).store(kThreadEndRequested);
}
inline bool ThreadEndRequested(VOLUME_DEVICE_EXTENSION& record) {
    return std::atomic_ref<uint8_t>(record.TerminateThread).load() != 0;
}
inline void MarkThreadEnded(VOLUME_DEVICE_EXTENSION& record) {
    std::atomic_ref<uint8_t>(record.TerminateThread).store(kThreadEnded);
}
inline bool ThreadEnded(VOLUME_DEVICE_EXTENSION& record) {
    return std::atomic_ref<uint8_t>(record.TerminateThread).load() == kThreadEnded;
}
