// A stand-in mount manager for the driver's tests: a driver at \Device\MountPointManager
// that records every control request it receives, byte for byte, and answers success.
// Like the real one, it answers a volume's arrival by asking the volume device for its
// name, in the thread that announced the volume. It can hold a request for deleting
// mount points until the test lets it go, to stop a device's thread in the middle of
// an unmount.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

struct MountManagerRequest {
    ULONG code = 0;
    std::vector<uint8_t> input;  // InputBufferLength bytes
    ULONG outputLength = 0;
    bool senderImpersonating = false;   // the sending thread acted as a client
    NTSTATUS deviceNameQuery = 0;       // arrival: the status of the query of the volume device
    std::u16string deviceNameAnswered;  // arrival: the name the volume device gave
};

class FakeMountManager {
public:
    // Loads the driver into the running session; status() tells whether it worked.
    FakeMountManager();
    // Unloads it.
    ~FakeMountManager();
    FakeMountManager(const FakeMountManager&) = delete;
    FakeMountManager& operator=(const FakeMountManager&) = delete;

    NTSTATUS status() const { return status_; }
    std::vector<MountManagerRequest> Requests();
    std::vector<MountManagerRequest> RequestsWithCode(ULONG code);

    // From now on a request to delete mount points waits until ReleaseDeletePoints.
    void HoldDeletePoints();
    // Waits until a held request is waiting; false after a few seconds without one.
    bool WaitForHeldDeletePoints();
    void ReleaseDeletePoints();

private:
    static NTSTATUS Entry(PDRIVER_OBJECT driver, std::u16string_view registryPath);
    static NTSTATUS DispatchCreateClose(PDEVICE_OBJECT device, PIRP irp);
    static NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp);
    void Record(MountManagerRequest request);
    void WaitWhileHeld();

    NTSTATUS status_ = STATUS_UNSUCCESSFUL;
    std::unique_ptr<kernel::LoadedDriver> driver_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<MountManagerRequest> requests_;
    bool holdDeletePoints_ = false;
    bool deletePointsWaiting_ = false;
};
