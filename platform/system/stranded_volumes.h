// The driver's volumes that are still mounted while no driver host serves them: a host
// that was killed leaves its volumes' file systems mounted (every read of them fails)
// until the next host takes them away. Only the mount table and the loop devices tell
// of them then; the program shows them so that nobody takes them for lost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct StrandedVolume {
    unsigned deviceNumber = 0;             // N of the disk file <root>/Device/Nimbrel/DiskN
    uint64_t size = 0;                     // bytes, as its loop device has it
    bool readOnly = false;                 // mounted read-only
    std::vector<std::string> mountPoints;  // where its file system is mounted, in mount order
};

// The volumes of the driver serving root whose file systems are mounted in this mount
// namespace, in device order. Whether a host still serves them is not asked: call it
// when none answers.
std::vector<StrandedVolume> FindStrandedVolumes(const std::string& root);

// The drive letter ('A'..'Z') whose drive root <root>/drives/X mountPoint is; 0 for
// any other place.
char DriveRootLetter(const std::string& root, const std::string& mountPoint);
