// The driver host: our kernel layer with the mount manager and the Nimbrel driver loaded,
// and the two doors through which the world reaches the driver's devices.
//
//   <root>/nimbrel.sock          socket door: handles opened from user mode (mode 0600)
//   <root>/Device/Nimbrel/DiskN  FUSE door: each mounted volume as a file
//   <root>/dosdevices/<name>     DOS device names
//   <root>/loop/DiskN            the loop device of each mounted volume
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "driver/nimbrel/device_doors.h"
#include "platform/kernel/doors/fuse_disk_door.h"
#include "platform/kernel/doors/socket_door.h"
#include "platform/kernel/kernel.h"

class NimbrelHost {
public:
    // Starts everything, after taking away what a host that did not stop left on the
    // root (the caller holds the root's instance lock); on failure writes why to log and
    // leaves nothing behind.
    // rings: whether the FUSE door may receive over io_uring; the way it receives is
    // written to log once.
    static std::unique_ptr<NimbrelHost> Start(const std::filesystem::path& root, std::ostream& log,
                                              FuseDiskDoor::Rings rings = FuseDiskDoor::Rings::kWhenOffered);

    // Unloads in order: the socket door, the driver (closing every backing store, which
    // detaches the loop devices), the FUSE door, the mount manager, the kernel layer.
    ~NimbrelHost();
    NimbrelHost(const NimbrelHost&) = delete;
    NimbrelHost& operator=(const NimbrelHost&) = delete;

    // Unmounts the file systems mounted on our volumes, so that their data reaches the
    // containers. Returns false (after saying which volume and mount) while one is busy;
    // call again later. The volumes stay served meanwhile.
    bool UnmountFileSystems(std::ostream& log);

private:
    NimbrelHost() = default;

    std::filesystem::path root_;
    std::unique_ptr<kernel::KernelSession> session_;
    std::unique_ptr<kernel::LoadedDriver> mountManager_;
    std::unique_ptr<VolumeDiskBackend> diskBackend_;
    std::unique_ptr<FuseDiskDoor> fuseDoor_;
    std::unique_ptr<kernel::LoadedDriver> driver_;
    DeviceControlBackend controlBackend_;
    std::unique_ptr<SocketDoor> socketDoor_;
};
