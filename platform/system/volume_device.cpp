/*
 * Finds the block device behind a drive letter and wraps it in a handle for whole-length
 * positional I/O. The letter is looked up first among defined DOS devices and then among implicit
 * letters. Open checks that the result is a block device, with optional O_DIRECT and O_EXCL. The
 * handle answers Windows-style length, partition and geometry queries from block ioctls and the
 * device's sysfs folder. AlignedBuffer supplies the 4096-aligned memory that O_DIRECT transfers
 * need.
 */
#include "platform/system/volume_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <new>

#include "platform/system/dos_name_links.h"
#include "platform/system/logical_drives.h"
#include "platform/system/nt_device_paths.h"

namespace {

// Alignment and rounding unit for O_DIRECT buffers.
constexpr size_t kDirectAlignment = 4096;

// Reads the first whitespace-separated number; false when the file is missing or does not start
// with a number.
bool ReadSysfsNumber(const std::string& path, int64_t* value) {
    std::ifstream file(path);
    return static_cast<bool>(file >> *value);
}

}  // namespace

AlignedBuffer::AlignedBuffer(size_t length) : size(length) {
    // Rounds up to a multiple of 4096, e.g. 5000 gives 8192. A length of 0 still allocates 4096
    // bytes, while size keeps the requested length.
    const size_t rounded = (length + kDirectAlignment - 1) / kDirectAlignment * kDirectAlignment;
    bytes.reset(static_cast<uint8_t*>(std::aligned_alloc(kDirectAlignment, rounded == 0 ? kDirectAlignment : rounded)));
}

// Pairs with the aligned_alloc in the constructor.
void AlignedBuffer::Free::operator()(uint8_t* p) const { std::free(p); }

bool BlockDeviceOfDriveLetter(const std::string& root, char letter, std::string* blockDevice) {
    // Only uppercase letters are accepted.
    if (letter < 'A' || letter > 'Z') {
        return false;
    }
    // The DOS name "X:" in UTF-16, e.g. 'E' gives u"E:".
    const std::u16string name{static_cast<char16_t>(letter), u':'};
    std::u16string target;
    // A defined DOS device wins; if it is defined but its target cannot be resolved, the result is
    // false without trying the implicit letters.
    if (QueryDefinedDosDevice(root, name, &target)) {
        return ResolveNtDevicePath(root, target, blockDevice);
    }
    for (const ImplicitLetter& implicit : ImplicitLetters(root)) {
        if (implicit.letter == letter) {
            *blockDevice = implicit.blockDevice;
            return true;
        }
    }
    return false;
}

char DriveLetterOfVolumeName(std::u16string_view name) {
    static constexpr std::u16string_view kPrefix = u"\\\\.\\";
    if (name.size() != kPrefix.size() + 2 || name.substr(0, kPrefix.size()) != kPrefix) {
        return 0;
    }
    return DriveLetterOfDosName(name.substr(kPrefix.size()));
}

bool VolumeHandle::Open(const std::string& root, char letter, bool noBuffering,
                        std::unique_ptr<VolumeHandle>* handle, bool exclusive) {
    std::string blockDevice;
    if (!BlockDeviceOfDriveLetter(root, letter, &blockDevice)) {
        return false;
    }
    const int fd =
        open(blockDevice.c_str(), O_RDWR | O_CLOEXEC | (noBuffering ? O_DIRECT : 0) | (exclusive ? O_EXCL : 0));
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISBLK(info.st_mode)) {
        close(fd);  // a letter leads to a block device, never to an ordinary file
        return false;
    }
    // The handle now owns fd; the destructor closes it.
    handle->reset(new VolumeHandle(fd, blockDevice));
    return true;
}

VolumeHandle::~VolumeHandle() { close(fd_); }

uint64_t VolumeHandle::DeviceNumber() const {
    struct stat info {};
    // st_rdev packs major and minor; 0 when fstat fails.
    return fstat(fd_, &info) == 0 ? static_cast<uint64_t>(info.st_rdev) : 0;
}

bool VolumeHandle::ReadAt(uint64_t offset, void* buffer, size_t length) {
    size_t done = 0;
    // Loops over short transfers; a return of 0 (end of device) or an error gives false, with part
    // of the range possibly already read.
    while (done < length) {
        const ssize_t n = pread(fd_, static_cast<uint8_t*>(buffer) + done, length - done,
                                static_cast<off_t>(offset + done));
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool VolumeHandle::WriteAt(uint64_t offset, const void* buffer, size_t length) {
    size_t done = 0;
    // Same loop as ReadAt; earlier chunks may already be written when it returns false.
    while (done < length) {
        const ssize_t n = pwrite(fd_, static_cast<const uint8_t*>(buffer) + done, length - done,
                                 static_cast<off_t>(offset + done));
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool VolumeHandle::GetLengthInfo(int64_t* length) {
    uint64_t bytes = 0;
    // BLKGETSIZE64 reports the device size in bytes.
    if (ioctl(fd_, BLKGETSIZE64, &bytes) != 0) {
        return false;
    }
    *length = static_cast<int64_t>(bytes);
    return true;
}

std::string VolumeHandle::SysfsFolder() const {
    struct stat info {};
    if (fstat(fd_, &info) != 0) {
        return {};
    }
    // Same layout as the device folder used elsewhere; when fstat fails the path is empty, so
    // later sysfs reads fail and their defaults apply.
    return "/sys/dev/block/" + std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
}

bool VolumeHandle::GetPartitionInfo(PARTITION_INFORMATION_LINUX* info) {
    if (!GetLengthInfo(&info->PartitionLength)) {
        return false;
    }
    const std::string folder = SysfsFolder();
    int64_t start = 0, number = 0;
    // A whole disk has neither file; it starts at 0 and is partition 0.
    info->StartingOffset = ReadSysfsNumber(folder + "/start", &start) ? start * 512 : 0;
    // sysfs gives start in 512-byte units whatever the sector size, e.g. 2048 gives 1,048,576
    // bytes.
    info->PartitionNumber = ReadSysfsNumber(folder + "/partition", &number) ? static_cast<uint32_t>(number) : 0;
    return true;
}

bool VolumeHandle::GetDriveGeometry(DISK_GEOMETRY_LINUX* geometry) {
    int sectorSize = 0;
    // BLKSSZGET gives the logical sector size, e.g. 512 or 4096.
    if (ioctl(fd_, BLKSSZGET, &sectorSize) != 0) {
        return false;
    }
    geometry->BytesPerSector = static_cast<uint32_t>(sectorSize);
    const std::string folder = SysfsFolder();
    int64_t removable = 0;
    // A partition's removable flag is its disk's, one folder up.
    if (!ReadSysfsNumber(folder + "/removable", &removable)) {
        // If both reads fail, removable stays 0 and the media counts as fixed.
        ReadSysfsNumber(folder + "/../removable", &removable);
    }
    geometry->MediaType = removable != 0 ? MEDIA_TYPE_LINUX::RemovableMedia : MEDIA_TYPE_LINUX::FixedMedia;
    return true;
}
