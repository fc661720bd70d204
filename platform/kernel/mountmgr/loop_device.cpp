#include "platform/kernel/mountmgr/loop_device.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/posix/unique_fd.h"

namespace {

// The largest request the loop device sends: what a file served through FUSE takes
// in one request. A larger block request reaches the file as two, a full one and a
// remainder, and a volume device serves each on its own.
constexpr const char* kMaxRequestKiB = "1024";
// Read-ahead in 512-byte sectors: 4 MiB, four requests in flight for a sequential
// reader, which hides the time each spends in the door and the device. The kernel's
// 128 KiB kept a volume at 0.6 of a plain file behind the same door; 8 MiB measured
// slower for both.
constexpr unsigned long kReadAheadSectors = 8192;

// Queue settings outlive a detach; every attach sets its own, whatever the device's
// previous user left. Best effort: a device without them still works.
void SetQueueLimits(int number, int device) {
    const std::string path = "/sys/block/loop" + std::to_string(number) + "/queue/max_sectors_kb";
    UniqueFd setting(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (setting.get() >= 0) {
        const ssize_t written = write(setting.get(), kMaxRequestKiB, std::strlen(kMaxRequestKiB));
        (void)written;
    }
    ioctl(device, BLKRASET, kReadAheadSectors);
}

// Detaches the device open at descriptor. One still held (a mounted file system) only
// keeps its autoclear flag and detaches itself once let go; the kernel answers 0 then.
int ClearLoop(int descriptor) {
    if (ioctl(descriptor, LOOP_CLR_FD, 0) != 0 && errno != ENXIO) return -errno;
    return 0;
}

}  // namespace

int LoopDevice::Attach(const std::string& path, bool readOnly, std::unique_ptr<LoopDevice>* loop) {
    // O_DIRECT on the backing file lets the loop driver pass its I/O straight through.
    UniqueFd backing(open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_DIRECT | O_CLOEXEC));
    if (backing.get() < 0) return -errno;
    UniqueFd control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (control.get() < 0) return -errno;

    // Another process may take the free device between the query and the configuration.
    for (int attempt = 0; attempt < 16; ++attempt) {
        int number = ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0) return -errno;
        std::string devicePath = "/dev/loop" + std::to_string(number);
        UniqueFd device(open(devicePath.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC));
        if (device.get() < 0) return -errno;

        loop_config config{};
        config.fd = static_cast<uint32_t>(backing.get());
        config.block_size = 512;
        // Autoclear: should this process die, the device detaches itself once unused.
        config.info.lo_flags = LO_FLAGS_DIRECT_IO | LO_FLAGS_AUTOCLEAR | (readOnly ? LO_FLAGS_READ_ONLY : 0);
        if (ioctl(device.get(), LOOP_CONFIGURE, &config) == 0) {
            SetQueueLimits(number, device.get());
            loop->reset(new LoopDevice(device.release(), devicePath));
            return 0;
        }
        if (errno != EBUSY) return -errno;
    }
    return -EBUSY;
}

int LoopDevice::Detach() {
    if (descriptor_ < 0) return 0;
    if (int error = ClearLoop(descriptor_); error < 0) return error;
    close(descriptor_);
    descriptor_ = -1;
    return 0;
}

LoopDevice::~LoopDevice() {
    if (descriptor_ >= 0) {
        // With autoclear set, closing our descriptor detaches it once nothing else holds it.
        Detach();
        if (descriptor_ >= 0) close(descriptor_);
    }
}

std::vector<AttachedLoop> ListAttachedLoops() {
    std::vector<AttachedLoop> loops;
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block", failure)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("loop", 0) != 0) continue;
        // Only an attached device has a backing file.
        std::ifstream backing(entry.path() / "loop" / "backing_file");
        std::ifstream number(entry.path() / "dev");
        AttachedLoop loop;
        std::string majorMinor;
        unsigned major = 0, minor = 0;
        if (!std::getline(backing, loop.backingFile) || !std::getline(number, majorMinor) ||
            std::sscanf(majorMinor.c_str(), "%u:%u", &major, &minor) != 2) {
            continue;
        }
        // A file removed since it was attached is shown with this mark.
        constexpr std::string_view kDeleted = " (deleted)";
        if (loop.backingFile.ends_with(kDeleted)) loop.backingFile.resize(loop.backingFile.size() - kDeleted.size());
        loop.device = "/dev/" + name;
        loop.number = makedev(major, minor);
        loops.push_back(std::move(loop));
    }
    return loops;
}

int DetachLoopDevice(const std::string& devicePath) {
    UniqueFd device(open(devicePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (device.get() < 0) return -errno;
    return ClearLoop(device.get());
}
