// A driver started in this process: DriverEntry called with a fresh DRIVER_OBJECT, and
// its DriverUnload called when the LoadedDriver goes.
#pragma once

#include <memory>
#include <string_view>

#include "platform/kernel/driver_object.h"
#include "platform/kernel/ntstatus.h"

namespace kernel {

class LoadedDriver {
public:
    // Calls entry(driver, registryPath). On success the platform clears
    // DO_DEVICE_INITIALIZING on the devices made during DriverEntry. On failure the
    // driver is not loaded and devices it left behind are deleted; its status is
    // returned.
    static NTSTATUS Load(PDRIVER_INITIALIZE entry, std::u16string_view driverName, std::u16string_view registryPath,
                         std::unique_ptr<LoadedDriver>* driver);

    // Calls DriverUnload (if the driver set one), then deletes any device it left.
    ~LoadedDriver();
    LoadedDriver(const LoadedDriver&) = delete;
    LoadedDriver& operator=(const LoadedDriver&) = delete;

    PDRIVER_OBJECT Object() const { return object_.get(); }

private:
    explicit LoadedDriver(std::unique_ptr<DRIVER_OBJECT> object) : object_(std::move(object)) {}
    std::unique_ptr<DRIVER_OBJECT> object_;
};

}  // namespace kernel
