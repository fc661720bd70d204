// The volume behind a drive letter, "\\.\X:": the block device of whatever the letter
// names (a Nimbrel volume's loop device, a partition, or the device of an implicit
// letter), opened for reading and writing. Opening fails when nothing is behind the
// letter, which is how a free letter is recognised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The block device ("/dev/loop3") behind letter; false when there is none.
bool BlockDeviceOfDriveLetter(const std::string& root, char letter, std::string* blockDevice);

// The NT name of a volume the program opens: "\\.\T:" -> 'T'; 0 for other names.
char DriveLetterOfVolumeName(std::u16string_view name);

struct PARTITION_INFORMATION_LINUX {
    int64_t StartingOffset = 0;    // bytes from the start of the whole disk
    int64_t PartitionLength = 0;   // bytes
    uint32_t PartitionNumber = 0;  // 0 for a whole disk
};

enum class MEDIA_TYPE_LINUX { FixedMedia, RemovableMedia };

struct DISK_GEOMETRY_LINUX {
    MEDIA_TYPE_LINUX MediaType = MEDIA_TYPE_LINUX::FixedMedia;
    uint32_t BytesPerSector = 512;
};

// Buffers for unbuffered (O_DIRECT) reads: aligned to 4096 bytes.
struct AlignedBuffer {
    explicit AlignedBuffer(size_t size);
    uint8_t* data() { return bytes.get(); }
    size_t size = 0;
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, Free> bytes;
};

class VolumeHandle {
public:
    // Opens the volume behind letter. noBuffering asks for O_DIRECT, as
    // FILE_FLAG_NO_BUFFERING does; reads then need aligned offsets, lengths and buffers.
    // exclusive claims the block device (O_EXCL): the open fails while a file system on
    // it is mounted or a stack holds it, and nothing can mount it while it is open.
    static bool Open(const std::string& root, char letter, bool noBuffering, std::unique_ptr<VolumeHandle>* handle,
                     bool exclusive = false);

    ~VolumeHandle();
    VolumeHandle(const VolumeHandle&) = delete;
    VolumeHandle& operator=(const VolumeHandle&) = delete;

    const std::string& BlockDevice() const { return blockDevice_; }
    // The device number (st_rdev) of what is open; 0 when it cannot be read.
    uint64_t DeviceNumber() const;

    // Reads length bytes at offset; false unless all were read.
    bool ReadAt(uint64_t offset, void* buffer, size_t length);
    // Writes length bytes at offset; false unless all were written.
    bool WriteAt(uint64_t offset, const void* buffer, size_t length);

    bool GetLengthInfo(int64_t* length);                          // IOCTL_DISK_GET_LENGTH_INFO
    bool GetPartitionInfo(PARTITION_INFORMATION_LINUX* info);     // IOCTL_DISK_GET_PARTITION_INFO
    bool GetDriveGeometry(DISK_GEOMETRY_LINUX* geometry);         // IOCTL_DISK_GET_DRIVE_GEOMETRY

private:
    VolumeHandle(int fd, std::string blockDevice) : fd_(fd), blockDevice_(std::move(blockDevice)) {}
    std::string SysfsFolder() const;  // /sys/dev/block/M:m
    int fd_;
    std::string blockDevice_;
};
