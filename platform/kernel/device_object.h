// Device objects and their extensions.
//
// The extension is a zeroed block of the size asked for, aligned to
// kDeviceExtensionAlignment. A driver whose extension is a C++ record builds it in place
// with IoConstructDeviceExtension right after IoCreateDevice; IoDeleteDevice destroys it
// (or the driver earlier, with IoDestroyDeviceExtension) before the block is freed:
//
//     PDEVICE_OBJECT device;
//     NTSTATUS status = IoCreateDevice(driver, sizeof(VOLUME_DEVICE_EXTENSION), name,
//                                      FILE_DEVICE_DISK, 0, FALSE, &device);
//     if (!NT_SUCCESS(status)) return status;
//     auto* extension = IoConstructDeviceExtension<VOLUME_DEVICE_EXTENSION>(device);
//     ...
//     IoDeleteDevice(device);  // runs ~VOLUME_DEVICE_EXTENSION, then frees the device
//
// What the driver itself runs on the extension (the device's thread, queued requests)
// must be finished before IoDeleteDevice; a dispatch routine still running on the
// device, called by another thread, is waited for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "platform/kernel/control_codes.h"
#include "platform/kernel/driver_object.h"
#include "platform/kernel/object_header.h"

inline constexpr ULONG DO_VERIFY_VOLUME = 0x00000002;
inline constexpr ULONG DO_BUFFERED_IO = 0x00000004;
inline constexpr ULONG DO_EXCLUSIVE = 0x00000008;
inline constexpr ULONG DO_DIRECT_IO = 0x00000010;
inline constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;

inline constexpr ULONG FILE_REMOVABLE_MEDIA = 0x00000001;
inline constexpr ULONG FILE_READ_ONLY_DEVICE = 0x00000002;
inline constexpr ULONG FILE_DEVICE_SECURE_OPEN = 0x00000100;

inline constexpr size_t kDeviceExtensionAlignment = 64;
// Requests carry at most this many stack locations (no device stacks are built here).
inline constexpr CCHAR kMaxStackSize = 4;

class DEVICE_OBJECT final : public OBJECT_HEADER {
public:
    DEVICE_OBJECT() : OBJECT_HEADER(*IoDeviceObjectType) {}
    ~DEVICE_OBJECT() override;

    // The fields below may change while other threads read them, hence atomic.
    PDRIVER_OBJECT DriverObject = nullptr;
    std::atomic<PDEVICE_OBJECT> NextDevice{nullptr};
    std::atomic<ULONG> Flags{0};
    std::atomic<ULONG> Characteristics{0};
    std::atomic<ULONG> AlignmentRequirement{0};
    DEVICE_TYPE DeviceType = 0;
    CCHAR StackSize = 1;
    PVOID DeviceExtension = nullptr;

    ULONG DeviceExtensionSize() const { return extensionSize_; }
    // True from the start of IoDeleteDevice: the device takes no new requests or opens.
    bool DeletePending() const { return deletePending_.load(); }

    // Kept by IoConstructDeviceExtension: how to destroy what it built.
    void RecordExtensionDestructor(void (*destructor)(void*)) { extensionDestructor_ = destructor; }
    bool HasConstructedExtension() const { return extensionDestructor_ != nullptr; }
    void DestroyExtension() {
        if (auto destructor = std::exchange(extensionDestructor_, nullptr)) destructor(DeviceExtension);
    }

    // Files open on the device (FILE_OBJECTs), for exclusive devices.
    std::atomic<int>& OpenFiles() { return openFiles_; }

    // IofCallDriver counts the dispatch routines running on the device, so that
    // IoDeleteDevice can wait for them before it destroys the extension. Enter returns
    // false (and counts nothing) once the device is being deleted.
    bool EnterDispatch();
    void LeaveDispatch();

private:
    friend NTSTATUS IoCreateDevice(PDRIVER_OBJECT, ULONG, std::u16string_view, ULONG, ULONG, BOOLEAN,
                                   PDEVICE_OBJECT*);
    friend void IoDeleteDevice(PDEVICE_OBJECT);

    struct FreeStorage {
        void operator()(void* storage) const { std::free(storage); }
    };
    std::unique_ptr<void, FreeStorage> extensionStorage_;
    ULONG extensionSize_ = 0;
    void (*extensionDestructor_)(void*) = nullptr;
    std::atomic<bool> deletePending_{false};
    std::atomic<int> openFiles_{0};
    std::atomic<int> dispatching_{0};
};

// Creates a device of driver, named name (a full NT name such as "\Device\Nimbrel\Disk0",
// or empty for none), with a zeroed extension of extensionSize bytes, and puts it at the
// head of the driver's device list. Flags start as DO_DEVICE_INITIALIZING (plus
// DO_EXCLUSIVE for an exclusive device); the platform clears it for devices made during
// DriverEntry, the driver for devices made later. Fails with STATUS_OBJECT_NAME_COLLISION
// if the name is taken, STATUS_OBJECT_PATH_NOT_FOUND if its directory does not exist.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, std::u16string_view name,
                        DEVICE_TYPE deviceType, ULONG characteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* device);

// Takes the device's name away, unlinks it from its driver's list, waits for the
// dispatch routines still running on it, destroys a constructed extension and gives
// back the creation's reference; the memory goes when the last reference does (an open
// FILE_OBJECT holds one). Not to be called from a dispatch routine of the same device.
void IoDeleteDevice(PDEVICE_OBJECT device);

// Builds an Extension in the device's extension block; nullptr if the block is too small
// or already holds one.
template <class Extension, class... Arguments>
Extension* IoConstructDeviceExtension(PDEVICE_OBJECT device, Arguments&&... arguments) {
    static_assert(alignof(Extension) <= kDeviceExtensionAlignment, "extension needs a stronger alignment");
    if (!device || device->DeviceExtensionSize() < sizeof(Extension) || device->HasConstructedExtension()) {
        return nullptr;
    }
    auto* extension = ::new (device->DeviceExtension) Extension(std::forward<Arguments>(arguments)...);
    device->RecordExtensionDestructor([](void* block) { static_cast<Extension*>(block)->~Extension(); });
    return extension;
}

// Destroys the extension built by IoConstructDeviceExtension now (no effect if none).
inline void IoDestroyDeviceExtension(PDEVICE_OBJECT device) { device->DestroyExtension(); }
