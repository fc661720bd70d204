#include "driver/nimbrel/dead_host_cleanup.h"

#include <sys/mount.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/dos_device_links.h"
#include "platform/kernel/mountmgr/loop_device.h"
#include "platform/kernel/nt_names.h"
#include "platform/posix/mount_table.h"

namespace {

namespace fs = std::filesystem;

// Where the FUSE control file system lets a connection be aborted.
constexpr char kFuseConnections[] = "/sys/fs/fuse/connections";
// The driver's devices, the targets of its DOS names.
constexpr std::u16string_view kDriverDevices = u"\\Device\\Nimbrel\\";

void Report(std::ostream& log, const std::string& what) {
    log << "nimbrel: left by an earlier host: " << what << "\n";
}

bool IsFuseMount(const MountEntry& mount) {
    return mount.fileSystem == "fuse" || mount.fileSystem.starts_with("fuse.");
}

// Whether a mount that is not dead lies anywhere inside the mount with this id.
bool HoldsLiveMount(int id, const std::vector<MountEntry>& table, const std::set<int>& dead) {
    std::map<int, int> parentOf;
    for (const MountEntry& mount : table) parentOf[mount.id] = mount.parentId;
    for (const MountEntry& mount : table) {
        if (dead.contains(mount.id)) continue;
        // Up the chain of parents; bounded, since the root mount may be its own parent.
        int parent = mount.parentId;
        for (size_t step = 0; step < table.size() && parentOf.contains(parent); ++step) {
            if (parent == id) return true;
            parent = parentOf[parent];
        }
    }
    return false;
}

// Nothing answers the door's connection any more: abort it, so that whatever waits on
// it (a loop device's I/O, a process reading a disk file) ends with an error.
void AbortConnection(const MountEntry& door) {
    std::ofstream abort(std::string(kFuseConnections) + "/" + std::to_string(minor(door.device)) + "/abort");
    abort << "1\n";
}

// The door's FUSE mounts and the file systems on its loop devices go, then the loop
// devices themselves.
void RemoveDeadMountsAndLoops(const fs::path& doorRoot, std::ostream& log) {
    const std::vector<MountEntry> table = ReadMountTable();
    std::vector<AttachedLoop> deadLoops;
    for (AttachedLoop& loop : ListAttachedLoops()) {
        if (IsAtOrBelowPath(loop.backingFile, doorRoot.string())) deadLoops.push_back(std::move(loop));
    }
    std::set<int> dead;
    for (const MountEntry& mount : table) {
        const bool door = IsFuseMount(mount) && IsAtOrBelowPath(mount.mountPoint, doorRoot.string());
        if (door) AbortConnection(mount);
        bool onDeadLoop = false;
        for (const AttachedLoop& loop : deadLoops) onDeadLoop = onDeadLoop || MountShowsDevice(mount, loop.number);
        if (door || onDeadLoop) dead.insert(mount.id);
    }

    // Most recent first, so that a mount inside another goes before it.
    for (auto mount = table.rbegin(); mount != table.rend(); ++mount) {
        if (!dead.contains(mount->id)) continue;
        const std::string what = "mount of " + mount->source + " (" + mount->fileSystem + ") at " + mount->mountPoint;
        if (HoldsLiveMount(mount->id, table, dead)) {
            Report(log, what + ", kept: other file systems are mounted inside it");
        } else if (umount2(mount->mountPoint.c_str(), MNT_DETACH) == 0) {
            Report(log, what + ", unmounted lazily");
        } else {
            Report(log, what + ", cannot be unmounted: " + std::strerror(errno));
        }
    }
    for (const AttachedLoop& loop : deadLoops) {
        const int error = DetachLoopDevice(loop.device);
        Report(log, loop.device + " on " + loop.backingFile +
                        (error == 0 ? ", detached" : ", cannot be detached: " + std::string(std::strerror(-error))));
    }
}

// DOS names that lead to the driver's devices: device 0's, the volumes' mount points
// and the letters the program gave them.
void RemoveDeadDosNames(const fs::path& root, std::ostream& log) {
    const kernel::DosDeviceLinks links(root / "dosdevices");
    std::error_code failure;
    for (const auto& entry : fs::directory_iterator(links.Directory(), failure)) {
        std::u16string name, target;
        std::string targetText;
        if (!kernel::Utf8ToUtf16(entry.path().filename().string(), &name) ||
            !NT_SUCCESS(links.Read(name, &target)) || !kernel::StartsWithIgnoringCase(target, kDriverDevices)) {
            continue;
        }
        kernel::Utf16ToUtf8(target, &targetText);
        const bool removed = NT_SUCCESS(links.Delete(name));
        Report(log, "DOS name " + entry.path().filename().string() + " -> " + targetText +
                        (removed ? ", removed" : ", cannot be removed"));
    }
}

// The host's own files: the links to its volumes' loop devices, its socket, its pid file.
void RemoveHostFiles(const fs::path& root, std::ostream& log) {
    std::vector<fs::path> files;
    std::error_code failure;
    for (const auto& entry : fs::directory_iterator(root / "loop", failure)) {
        if (entry.is_symlink(failure)) files.push_back(entry.path());
    }
    for (const char* name : {"nimbrel.sock", "nimbrel.pid"}) {
        if (fs::exists(fs::symlink_status(root / name, failure))) files.push_back(root / name);
    }
    for (const fs::path& file : files) {
        const bool removed = fs::remove(file, failure);
        Report(log, file.string() + (removed ? ", removed" : ", cannot be removed: " + failure.message()));
    }
}

}  // namespace

void CleanUpAfterDeadHost(const std::filesystem::path& root, std::ostream& log) {
    RemoveDeadMountsAndLoops(root / "Device", log);
    RemoveDeadDosNames(root, log);
    RemoveHostFiles(root, log);
}
