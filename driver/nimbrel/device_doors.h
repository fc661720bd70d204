// What the doors serve in the driver host: the FUSE door's disks are the driver's volume
// devices, and each socket connection is an open handle of one of its devices. Both turn
// what arrives into IRPs sent to the devices.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/kernel/doors/fuse_disk_door.h"
#include "platform/kernel/doors/socket_door.h"
#include "platform/kernel/kernel.h"

// The volume devices of one driver as files "Disk1", "Disk2", ... while they hold media.
class VolumeDiskBackend final : public DoorBackend {
public:
    // deviceDirectory: the NT directory of the devices, "\Device\Nimbrel".
    explicit VolumeDiskBackend(std::u16string deviceDirectory);

    // The driver whose devices are listed; null until it is loaded. Set it to null
    // before the driver unloads: that waits for a listing under way, which walks the
    // driver's devices without holding them.
    void SetDriver(PDRIVER_OBJECT driver);

    std::vector<std::string> ListDisks() override;
    bool QueryDisk(const std::string& name, DiskInfo* info) override;
    int OpenDisk(const std::string& name, bool forWriting, std::unique_ptr<DoorDisk>* disk) override;

    // The volume on the device is gone: handles still open on it fail from now on, so
    // that a later volume on the same device never receives their I/O.
    void CutOffOpenDisks(std::u16string_view deviceName);

private:
    std::u16string deviceDirectory_;
    // Lock order: driverLock_, then a device's MountLock, which a listing's queries take
    // (through the standard controls) while it holds driverLock_ shared. lock_ is taken on
    // its own: OpenDisk takes it after its queries, and the mount manager calls
    // CutOffOpenDisks without a lock of its own held.
    std::shared_mutex driverLock_;     // held shared by a listing, exclusively to change driver_
    PDRIVER_OBJECT driver_ = nullptr;  // guarded by driverLock_
    std::mutex lock_;
    // Per device name, whether the volume that each open disk was opened on is still there.
    std::multimap<std::u16string, std::weak_ptr<std::atomic<bool>>> openDisks_;  // guarded by lock_
};

// Socket connections as handles: "\\.\NimbrelA" opens \??\NimbrelA as the peer.
class DeviceControlBackend final : public SocketDoorBackend {
public:
    IO_STATUS_BLOCK Open(const std::u16string& name, const PeerCredentials& peer,
                         std::unique_ptr<DoorHandle>* handle) override;
};
