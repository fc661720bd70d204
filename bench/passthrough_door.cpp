// The limit of this architecture: a plain file served through the same FUSE door and a
// direct-I/O loop device, with no engine and no encryption. The benchmark script makes
// a file system on the loop device and measures it beside a mounted container.
//
//   passthrough_door IMAGE MOUNT_DIR
// Prints the loop device's path on one line once it is ready; serves until SIGTERM/SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/kernel/doors/fuse_disk_door.h"
#include "platform/kernel/mountmgr/loop_device.h"
#include "platform/kernel/transfer_buffers.h"

namespace {

constexpr uint32_t kLargestTransfer = FuseDiskDoor::kMaxCombinedTransfer;

// The backing file opened the way the driver opens a container: unbuffered, write-through.
class FileDisk final : public DoorDisk {
public:
    FileDisk(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t Size() const override { return size_; }
    int Read(uint64_t offset, void* buffer, uint32_t length) override {
        return pread(fd_, buffer, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length) ? 0 : -EIO;
    }
    // Unbuffered writes need an aligned buffer; the request's data sits behind its header.
    // The copy stands for the engine's pass into its own buffer.
    int Write(uint64_t offset, const void* buffer, uint32_t length) override {
        struct AlignedBuffer {
            size_t capacity = kernel::TransferBufferCapacity(kLargestTransfer);
            void* data = kernel::AllocateTransferBuffer(capacity);
            ~AlignedBuffer() { kernel::FreeTransferBuffer(data, capacity); }
        };
        static thread_local AlignedBuffer aligned;
        if (aligned.data == nullptr) return -ENOMEM;
        std::memcpy(aligned.data, buffer, length);
        return pwrite(fd_, aligned.data, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length) ? 0 : -EIO;
    }

private:
    int fd_;
    uint64_t size_;
};

class FileBackend final : public DoorBackend {
public:
    explicit FileBackend(int fd, uint64_t size) : fd_(fd), size_(size) {}
    std::vector<std::string> ListDisks() override { return {"Disk"}; }
    bool QueryDisk(const std::string& name, DiskInfo* info) override {
        if (name != "Disk") return false;
        *info = {size_, true};
        return true;
    }
    int OpenDisk(const std::string& name, bool, std::unique_ptr<DoorDisk>* disk) override {
        if (name != "Disk") return -ENOENT;
        *disk = std::make_unique<FileDisk>(fd_, size_);
        return 0;
    }

private:
    int fd_;
    uint64_t size_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: passthrough_door IMAGE MOUNT_DIR\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR | O_DIRECT | O_DSYNC | O_CLOEXEC);
    if (fd < 0) fd = open(argv[1], O_RDWR | O_DSYNC | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    FileBackend backend(fd, static_cast<uint64_t>(status.st_size));
    std::unique_ptr<FuseDiskDoor> door;
    if (int error = FuseDiskDoor::Start(argv[2], backend, &door); error < 0) {
        std::fprintf(stderr, "cannot start the door: %s\n", std::strerror(-error));
        return 1;
    }
    std::unique_ptr<LoopDevice> loop;
    if (int error = LoopDevice::Attach(door->DiskPath("Disk"), false, &loop); error < 0) {
        std::fprintf(stderr, "cannot attach a loop device: %s\n", std::strerror(-error));
        return 1;
    }
    std::printf("%s\n", loop->path().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&signals, &signal);
    loop.reset();
    door.reset();
    close(fd);
    return 0;
}
