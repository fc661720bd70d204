/*
 * Brings the host up in a fixed order: cleanup after a dead host, the door folder, the kernel
 * session and its disk-path resolver, the mount manager, the disk backend and its volume-removed
 * hook, the FUSE door, the Nimbrel driver, and last the socket door. Any failure returns null; the
 * partly built host is then destroyed by the destructor, which resets its members in a set order
 * and skips those never created. UnmountFileSystems unmounts whatever file systems are mounted on
 * the mount manager's loop devices.
 */
#include "driver/nimbrel/nimbrel_host.h"

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <sys/stat.h>

#include "driver/kernel/driver_entry.h"
#include "driver/nimbrel/dead_host_cleanup.h"
#include "platform/kernel/mountmgr/mount_manager.h"
#include "platform/kernel/nt_names.h"
#include "platform/posix/mount_table.h"
#include "platform/system/disks.h"

namespace {

constexpr char16_t kDeviceDirectory[] = u"\\Device\\Nimbrel";

}  // namespace

std::unique_ptr<NimbrelHost> NimbrelHost::Start(const std::filesystem::path& root, std::ostream& log,
                                                FuseDiskDoor::Rings rings) {
    // The constructor is private, hence new. Every early return destroys this partial host through
    // the destructor.
    std::unique_ptr<NimbrelHost> host(new NimbrelHost());
    host->root_ = root;
    // This runs before anything new is created on the root.
    CleanUpAfterDeadHost(root, log);
    std::filesystem::path doorPath = root / "Device" / "Nimbrel";
    std::error_code error;
    std::filesystem::create_directories(doorPath, error);
    if (error) {
        log << "nimbrel: cannot create " << doorPath.string() << ": " << error.message() << "\n";
        return nullptr;
    }

    NTSTATUS status = kernel::KernelSession::Start({root}, &host->session_);
    if (!NT_SUCCESS(status)) {
        log << "nimbrel: cannot start the kernel layer: " << NtStatusName(status) << "\n";
        return nullptr;
    }
    // Device-backed volumes name their partition "\Device\HarddiskD\PartitionP"; the
    // driver opens it through the machine's disk numbering, the one the program lists
    // (numbers kept in this root, so the program and the host agree on them).
    host->session_->SetDevicePathResolver([numbering = root.string()](std::u16string_view ntName,
                                                                       std::string* blockDevice) {
        // A resolver failure reaches the driver as a name that was not found.
        return ResolveDiskNtPath(ntName, blockDevice, numbering) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    });
    status = kernel::LoadedDriver::Load(kernel::MountManagerDriverEntry, u"\\Driver\\MountMgr", u"", &host->mountManager_);
    if (!NT_SUCCESS(status)) {
        log << "nimbrel: cannot start the mount manager: " << NtStatusName(status) << "\n";
        return nullptr;
    }

    // The backend exists before the FUSE door that serves from it. It has no driver yet, so
    // listings stay empty until SetDriver.
    host->diskBackend_ = std::make_unique<VolumeDiskBackend>(kDeviceDirectory);
    VolumeDiskBackend* disks = host->diskBackend_.get();
    // The hook captures a raw pointer to the backend; the destructor clears the hook before the
    // backend is freed.
    kernel::SetMountManagerVolumeRemovedHook([disks](std::u16string_view name) { disks->CutOffOpenDisks(name); });
    FuseDiskDoor::Settings doorSettings;
    doorSettings.rings = rings;
    if (int failure = FuseDiskDoor::Start(doorPath, *disks, doorSettings, &host->fuseDoor_); failure < 0) {
        log << "nimbrel: cannot mount the disk door on " << doorPath.string() << ": " << std::strerror(-failure) << "\n";
        return nullptr;
    }
    log << "nimbrel: the disk door receives through " << host->fuseDoor_->transport() << "\n";

    status = kernel::LoadedDriver::Load(DriverEntry, u"\\Driver\\Nimbrel",
                                        u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Nimbrel",
                                        &host->driver_);
    if (!NT_SUCCESS(status)) {
        log << "nimbrel: the driver did not load: " << NtStatusName(status) << "\n";
        return nullptr;
    }
    // This is set only after the driver has loaded.
    disks->SetDriver(host->driver_->Object());

    // The socket door comes last, so no handle is opened before the driver is present.
    if (int failure = SocketDoor::Start((root / "nimbrel.sock").string(), host->controlBackend_, &host->socketDoor_);
        failure < 0) {
        log << "nimbrel: cannot listen on " << (root / "nimbrel.sock").string() << ": " << std::strerror(-failure)
            << "\n";
        return nullptr;
    }
    return host;
}

NimbrelHost::~NimbrelHost() {
    // The socket door goes first, so that no new handle reaches a driver that is being unloaded.
    socketDoor_.reset();
    // This must precede driver_.reset(): it waits for a listing that is walking the driver's
    // devices.
    if (diskBackend_) diskBackend_->SetDriver(nullptr);
    driver_.reset();
    fuseDoor_.reset();
    kernel::SetMountManagerVolumeRemovedHook(nullptr);
    mountManager_.reset();
    session_.reset();
    // The folders the host made go with it when they are empty; remove() leaves any other.
    std::error_code ignored;
    // "Device/Nimbrel" is removed before "Device" because remove() deletes only an empty folder.
    for (const char* folder : {"loop", "Device/Nimbrel", "Device", "dosdevices"}) {
        std::filesystem::remove(root_ / folder, ignored);
    }
}

bool NimbrelHost::UnmountFileSystems(std::ostream& log) {
    bool allDone = true;
    for (const kernel::MountedVolumeLoop& volume : kernel::MountManagerVolumes()) {
        struct stat status;
        // A volume whose loop device cannot be stat'ed is skipped and does not count as busy.
        if (stat(volume.loopDevice.c_str(), &status) != 0) continue;
        // Most recent first, so that mounts nested in others go first.
        const std::vector<MountEntry> mounts = ReadMountTable();
        for (auto mount = mounts.rbegin(); mount != mounts.rend(); ++mount) {
            // Mounts are matched to the loop device by its device number, st_rdev.
            if (!MountShowsDevice(*mount, status.st_rdev)) continue;
            // umount2 is called with no flags, so a busy mount fails rather than being forced or
            // detached lazily, and the failure is reported below.
            if (umount2(mount->mountPoint.c_str(), 0) == 0) continue;
            std::string name;
            kernel::Utf16ToUtf8(volume.deviceName, &name);
            log << "nimbrel: volume " << name << " (" << volume.loopDevice << ") is still in use at "
                << mount->mountPoint << ": " << std::strerror(errno) << "; it stays served\n";
            allDone = false;
        }
    }
    // True only when every unmount tried succeeded; with no volumes, it is true.
    return allDone;
}
