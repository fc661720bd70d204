// A yardstick for the FUSE door: the least a FUSE server can do to serve one file. One file
// "Disk" that stands for IMAGE, opened the way the driver opens a container (unbuffered,
// write-through), served by the FUSE library's own multi-threaded loop with its default
// limits, every open in direct I/O. No joining of requests, no queue, no engine. The
// benchmark script attaches a direct-I/O loop device to MOUNT_DIR/Disk and makes ext4 on it.
//
//   minimal_passthrough IMAGE MOUNT_DIR
// Serves in the foreground until SIGTERM or SIGINT, which unmount.
#define FUSE_USE_VERSION 312
#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kLargestTransfer = 1024 * 1024;
constexpr char kDiskPath[] = "/Disk";

int imageFd = -1;
off_t imageSize = 0;

// Unbuffered transfers need aligned memory; the library's buffers are not. Each serving
// thread keeps one aligned buffer of the largest transfer.
unsigned char* AlignedBuffer() {
    thread_local void* buffer = nullptr;
    if (buffer == nullptr && posix_memalign(&buffer, 4096, kLargestTransfer) != 0) buffer = nullptr;
    return static_cast<unsigned char*>(buffer);
}

void* OnInit(fuse_conn_info* connection, fuse_config* config) {
    connection->max_write = kLargestTransfer;
    connection->max_read = kLargestTransfer;
    config->direct_io = 1;
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    return nullptr;
}

int OnGetAttr(const char* path, struct stat* attributes, fuse_file_info*) {
    *attributes = {};
    if (std::strcmp(path, "/") == 0) {
        attributes->st_mode = S_IFDIR | 0700;
        attributes->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, kDiskPath) != 0) return -ENOENT;
    attributes->st_mode = S_IFREG | 0600;
    attributes->st_nlink = 1;
    attributes->st_size = imageSize;
    return 0;
}

int OnOpen(const char* path, fuse_file_info* file) {
    if (std::strcmp(path, kDiskPath) != 0) return -ENOENT;
    file->direct_io = 1;
    return 0;
}

int OnRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info*) {
    unsigned char* aligned = AlignedBuffer();
    if (aligned == nullptr || size > kLargestTransfer) return -ENOMEM;
    const ssize_t moved = pread(imageFd, aligned, size, offset);
    if (moved < 0) return -errno;
    std::memcpy(buffer, aligned, static_cast<size_t>(moved));
    return static_cast<int>(moved);
}

int OnWrite(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info*) {
    unsigned char* aligned = AlignedBuffer();
    if (aligned == nullptr || size > kLargestTransfer) return -ENOMEM;
    std::memcpy(aligned, buffer, size);
    const ssize_t moved = pwrite(imageFd, aligned, size, offset);
    return moved < 0 ? -errno : static_cast<int>(moved);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: minimal_passthrough IMAGE MOUNT_DIR\n");
        return 2;
    }
    imageFd = open(argv[1], O_RDWR | O_DIRECT | O_DSYNC | O_CLOEXEC);
    struct stat status;
    if (imageFd < 0 || fstat(imageFd, &status) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    imageSize = status.st_size;

    fuse_operations operations{};
    operations.init = OnInit;
    operations.getattr = OnGetAttr;
    operations.open = OnOpen;
    operations.read = OnRead;
    operations.write = OnWrite;
    std::string program = argv[0];
    std::string mountDir = argv[2];
    std::string foreground = "-f";
    std::string option = "-o";
    std::string maxRead = "max_read=" + std::to_string(kLargestTransfer);  // as init() asks
    char* arguments[] = {program.data(), mountDir.data(), foreground.data(), option.data(), maxRead.data()};
    const int result = fuse_main(5, arguments, &operations, nullptr);
    close(imageFd);
    return result;
}
