// Locking and dismounting the volume behind a drive letter (FSCTL_LOCK_VOLUME followed
// by FSCTL_DISMOUNT_VOLUME): every mount of its file system goes - the drive root and
// the folders it is bound onto - and the file system is released everywhere, or, when
// it is busy here or still mounted in another mount namespace, none goes.
#pragma once

#include <string>
#include <vector>

enum class VolumeLockResult {
    Dismounted,    // nothing of the volume is mounted any more
    AccessDenied,  // files on it are in use, or it is mounted elsewhere too (ERROR_ACCESS_DENIED);
                   // every mount is as it was
    NotFound,      // no volume behind the letter (the open of "\\.\X:" fails)
    Failed,        // a mount that went could not be put back as it was
};

// One attempt; the caller waits and retries as it sees fit.
VolumeLockResult LockAndDismountVolume(const std::string& root, char letter);

// The same for a block device ("/dev/sdb2") named without a letter.
VolumeLockResult DismountBlockDevice(const std::string& blockDevice);

// Where the file system on a block device is mounted now, in mount order.
std::vector<std::string> MountPointsOfBlockDevice(const std::string& blockDevice);
