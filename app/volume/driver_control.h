// The program's one client of the driver: it holds the handle of the control device
// "\\.\NimbrelA" and sends the driver's private requests (a free device, mount,
// unmount, query, count). It keeps no state about volumes: every list is asked anew.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/volume/disk_partition_entry.h"
#include "app/volume/mounted_volume.h"
#include "app/volume/progress_callbacks.h"
#include "formats/mount_request.h"
#include "formats/volume_activity.h"
#include "platform/system/device_handle.h"

class CDriverControl {
public:
    CDriverControl() = default;  // no handle until Open
    ~CDriverControl() = default; // the handle closes with its owner
    CDriverControl(const CDriverControl&) = delete;
    CDriverControl& operator=(const CDriverControl&) = delete;

    // Closes any handle held, then opens the control device of the driver serving the
    // namespace root. On failure no handle is held; ask IsOpen.
    void Open();
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }
    // Whether a driver answers now. The driver host may have ended since the handle was
    // opened (stopped, killed) and may have been started again: a handle that no longer
    // answers is given up and the control device opened anew, so that a host started
    // since is used at once. False when no host serves the namespace root.
    bool Reconnect();

    // The number of device numbers the driver has issued, the control device included.
    bool GetDeviceCount(uint16_t* count);
    // A device not serving a volume (readOnlyWish 0 or 1); 0 on failure.
    uint16_t GetFreeDeviceNumber(uint8_t readOnlyWish);
    bool MountVolume(const MOUNT_REQUEST& request);
    // A request of either kind: a compatible one is sent as the MOUNT_REQUEST it starts
    // with (1074 bytes, as always), a strong one whole, with its key tail.
    bool MountVolume(const STRONG_MOUNT_REQUEST& request);
    // The driver's status for the last MountVolume (STATUS_SUCCESS before any): the
    // reason of a refusal, for a caller that can say more than that it failed.
    NTSTATUS LastMountStatus() const { return lastMountStatus_; }
    bool UnmountVolume(uint16_t deviceNumber);
    // How long the volume on the device has gone without a read or write, how long it
    // has been mounted and for whom (formats/volume_activity.h). False when no handle is
    // held, nothing is mounted there, or the driver does not answer the query.
    bool GetVolumeActivity(uint16_t deviceNumber, VOLUME_ACTIVITY* activity);

    // Empties list, then adds a row for every device that serves a volume, in device
    // order. A row's free space is 90% of its size, capped by what the container can
    // still grow into (the free space of the file system holding it) and, for a volume
    // reached through its shortcut, by the free space its own file system reports. A
    // device volume reports the free space of its mounted drive root, else the 90%.
    // False when no handle is held or the device count cannot be read.
    bool GetVolumeList(MountedVolumeList* list);

    // Drive letters ('A'..'Z'; 0 is none) of the namespace root the handle was opened
    // on (the current NamespaceRoot() before the first Open).
    // A letter from start up to 'Z', then from 'C' up to 'Z', that is neither listed
    // nor has a volume that opens; 0 when there is none or the list cannot be read.
    uint8_t FindFreeDriveLetter(uint8_t start);
    // Every such letter from 'C' to 'Z', in order.
    std::vector<uint8_t> FreeDriveLetters();
    // Defines letter for "\Device\Nimbrel\Disk<device>" and removes every other letter of
    // the device. A letter that already opens is refused with errno EBUSY.
    bool AssignDriveLetter(uint16_t device, uint8_t letter);
    // Removes every listed letter, except keep (0 keeps none), whose whole target is the
    // device's NT name, case ignored.
    bool RemoveOtherDriveLetters(uint16_t device, uint8_t keep);
    bool RemoveDriveLetter(uint8_t letter);
    // Locks and dismounts the volume behind letter, trying up to attempts times while
    // its files are in use, with a 500 ms wait after each failed try.
    bool LockAndDismount(uint8_t letter, int attempts);
    // Opens the letter's drive root in the desktop shell. False when it could not be
    // opened (no desktop session, nothing there to open folders); place is then the
    // drive root's folder, where the files are (empty when the letter has none).
    bool OpenDriveInExplorer(uint8_t letter, QString* place = nullptr);
    // The target of a DOS device name ("T:" or "\DosDevices\T:"); false when undefined.
    bool QueryLinkTarget(const std::u16string& name, std::u16string* target);

    // Quick-formats the volume behind letter with fileSystemName ("NTFS", "ext4", ...),
    // reporting percentages to callback (may be null). True when the format succeeded.
    bool FormatVolume(uint8_t letter, const std::u16string& fileSystemName, IFormatExCallBack* callback);

    // Empties list, then adds every disk named "\Device\Harddisk<d>\Partition0" (d
    // from 0 to 63), each followed by its partitions 1 to 31 that can be opened and
    // measured. A partition without a letter of its own is probed through a temporary
    // letter, removed again; when no letter is free it is left out. False only when
    // the names cannot be read at all (no namespace root, no /sys/block).
    bool EnumerateDisks(DiskPartitionList* list);
    // Sets a disk row's kind, index, size and removable flag for disk number disk
    // (its device path is the caller's); false when the disk could not be opened, in
    // which case the row keeps zeros beyond its kind and index.
    bool GetDiskEntry(uint32_t disk, DISK_PARTITION_ENTRY* row);
    // Fills the partition row whose DevicePath and DriveLetter are set; false when the
    // partition cannot be reached through a letter, opened or measured.
    bool GetPartitionEntry(DISK_PARTITION_ENTRY* row);

private:
    struct DiskSnapshot;  // what one enumeration reads once (disk_enumeration.cpp)
    bool GetDiskEntry(const DiskSnapshot& snapshot, uint32_t disk, DISK_PARTITION_ENTRY* row);
    bool GetPartitionEntry(const DiskSnapshot& snapshot, DISK_PARTITION_ENTRY* row);

    void FillFreeSpace(MOUNTED_VOLUME* row) const;
    bool IsFreeDriveLetter(uint8_t letter, const std::vector<char>& listed);

    const std::string& Root();

    std::unique_ptr<DeviceHandle> handle_;
    std::string root_;  // the namespace root the handle was opened on
    NTSTATUS lastMountStatus_ = STATUS_SUCCESS;
};

// Registers the disk and partition names of the machine with the platform layer, once
// per process; CDriverControl::Open calls it.
void InstallSystemResolvers();

// True when path lies on none of the listed volumes: neither below a device volume's
// drive root, nor below a container volume's folder (or, when that folder is gone,
// the drive root its shortcut "<folder>.lnk" leads to). A row whose place cannot be
// found counts as outside.
bool IsOutsideMountedVolumes(const QString& path, const MountedVolumeList& list);
