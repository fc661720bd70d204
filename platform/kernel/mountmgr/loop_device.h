// Loop devices: one attached to a file and owned (detached when the object goes), and
// the system's attached ones as it lists them.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

class LoopDevice {
public:
    // Attaches a free loop device to the file at path, with direct I/O (no page cache
    // of its own; writes reach the file as they are issued) and read-only when asked.
    // Its requests are at most 1 MiB, what a file served through FUSE takes at once,
    // and it reads ahead 4 MiB. Returns 0 or a negative errno.
    static int Attach(const std::string& path, bool readOnly, std::unique_ptr<LoopDevice>* loop);

    ~LoopDevice();  // detaches
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::string& path() const { return path_; }  // "/dev/loopN"

    // Detaches now, or, while something still holds the device (a mounted file system),
    // as soon as that lets go. Returns 0 or a negative errno.
    int Detach();

private:
    LoopDevice(int descriptor, std::string path) : descriptor_(descriptor), path_(std::move(path)) {}
    int descriptor_;
    std::string path_;
};

// A loop device attached to a file, as /sys/block shows it.
struct AttachedLoop {
    std::string device;       // "/dev/loop3"
    dev_t number = 0;         // its device number, as mounts of it show it
    std::string backingFile;  // the file's path when it was attached
};

// Every loop device of the system that is attached to a file.
std::vector<AttachedLoop> ListAttachedLoops();

// Detaches the loop device at devicePath (see LoopDevice::Detach). 0 or a negative errno.
int DetachLoopDevice(const std::string& devicePath);
