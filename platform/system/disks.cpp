/*
 * Lists the machine's disks and partitions from sysfs, gives them numbers, and translates between
 * block device paths and NT-style disk paths. ListDisksIn walks /sys/block, reading each disk's
 * size, model, identity and partitions, and numbers the disks by sort order. ListDisks then lets
 * KeepDiskNumbers replace those numbers with ones kept in a file under the root, so a disk keeps
 * its number while it stays attached within one boot. The NT path functions call ListDisks, so
 * they see the same numbers. The raw reads use O_DIRECT, so offsets, lengths and buffers are kept
 * aligned.
 */
#include "platform/system/disks.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "platform/posix/unique_fd.h"

namespace fs = std::filesystem;

namespace {

// /sys/block gives starts and sizes in 512-byte sectors whatever a device's own sector
// size, and an MBR is one such sector.
constexpr uint32_t kSectorSize = 512;
// Buffers for O_DIRECT reads are allocated at this alignment, and their sizes are rounded up to a
// multiple of it.
constexpr uint32_t kDirectIoAlignment = 4096;

// Only the first line; a missing file gives an empty string.
std::string ReadSysText(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

// Rejects empty text, trailing characters and out-of-range values, so "12abc" gives no value.
std::optional<uint64_t> ReadSysNumber(const fs::path& file) {
    const std::string text = ReadSysText(file);
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
    return value;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Strips only spaces and tabs from both ends; all-blank text gives an empty string.
std::string Trimmed(std::string text) {
    const size_t begin = text.find_first_not_of(" \t");
    const size_t end = text.find_last_not_of(" \t");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

// 0 when the path is missing or is not a block device.
uint64_t DeviceNumberOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISBLK(status.st_mode) ? static_cast<uint64_t>(status.st_rdev) : 0;
}

// The first of these sysfs files (relative to a disk's folder) that says something.
std::string FirstSysText(const fs::path& sysDisk, std::initializer_list<const char*> files) {
    for (const char* file : files) {
        if (std::string text = Trimmed(ReadSysText(sysDisk / file)); !text.empty()) return text;
    }
    return {};
}

// See BlockDisk::identity.
std::string DiskIdentityOf(const fs::path& sysDisk) {
    // Prefers a world-wide name, then a serial, then a loop device's backing file and offset, and
    // falls back to the attachment sequence number. The prefixes keep the kinds apart, so a serial
    // never equals a wwn.
    if (std::string wwn = FirstSysText(sysDisk, {"wwid", "device/wwid"}); !wwn.empty()) return "wwn:" + wwn;
    if (std::string serial = FirstSysText(sysDisk, {"serial", "device/serial"}); !serial.empty()) {
        return "serial:" + serial;
    }
    if (std::string backing = ReadSysText(sysDisk / "loop" / "backing_file"); !backing.empty()) {
        return "loop:" + backing + "@" + ReadSysText(sysDisk / "loop" / "offset");
    }
    return "seq:" + ReadSysText(sysDisk / "diskseq");
}

// A loop device that holds one of our volumes: its backing file is a volume device
// file of some namespace root.
bool BacksOurVolume(const fs::path& sysDisk) {
    const std::string backing = ReadSysText(sysDisk / "loop" / "backing_file");
    // A plain substring test on the backing file's path.
    return backing.find("/Device/Nimbrel/") != std::string::npos;
}

struct SortKey {
    bool loop;
    unsigned major;
    unsigned minor;
    auto operator<=>(const SortKey&) const = default;
};

SortKey SortKeyOf(const std::string& name, const fs::path& sysDisk) {
    // A disk whose dev file cannot be read gets ~0u for both numbers and sorts after the others of
    // its kind.
    unsigned major = ~0u, minor = ~0u;
    const std::string dev = ReadSysText(sysDisk / "dev");
    const size_t colon = dev.find(':');
    if (colon != std::string::npos) {
        major = static_cast<unsigned>(std::strtoul(dev.substr(0, colon).c_str(), nullptr, 10));
        minor = static_cast<unsigned>(std::strtoul(dev.substr(colon + 1).c_str(), nullptr, 10));
    }
    // loop comes first in the key and false sorts before true, so real disks precede loop devices,
    // each group then ordered by major and minor number.
    return {StartsWith(name, "loop"), major, minor};
}

// The boot flags of the four primary entries of an MBR; all 0 without an MBR or
// when the table is the protective entry of a GPT disk.
std::array<uint8_t, 4> MbrBootFlags(const std::string& devicePath) {
    std::array<uint8_t, 4> flags{};
    std::vector<uint8_t> sector;
    // Any failed read, including a device that cannot be opened, leaves all four flags 0.
    if (!ReadBlockDeviceBytes(devicePath, 0, kSectorSize, &sector) || sector[510] != 0x55 ||
        sector[511] != 0xAA) {
        return flags;
    }
    for (int entry = 0; entry < 4; ++entry) {
        // The four entries are 16 bytes each, starting at 0x1BE; byte 0 holds the boot flag and
        // byte 4 the type.
        const uint8_t* row = &sector[0x1BE + 16 * entry];
        if (row[4] == 0xEE) return {};  // protective MBR: the partitions are GPT's
        flags[entry] = row[0] == 0x80 ? 1 : 0;
    }
    return flags;
}

std::vector<BlockPartition> PartitionsOf(const fs::path& sysDisk, const std::string& devFolder,
                                         const std::array<uint8_t, 4>& bootFlags) {
    std::vector<BlockPartition> partitions;
    std::error_code failure;
    for (const fs::directory_entry& entry : fs::directory_iterator(sysDisk, failure)) {
        const std::optional<uint64_t> number = ReadSysNumber(entry.path() / "partition");
        const std::optional<uint64_t> start = ReadSysNumber(entry.path() / "start");
        const std::optional<uint64_t> sectors = ReadSysNumber(entry.path() / "size");
        // Only subfolders with readable partition, start and size files count, which also passes
        // over the disk's other sysfs folders; partition numbers of 0 or above 0xFFFF are dropped.
        if (!number || !start || !sectors || *number == 0 || *number > 0xFFFF) continue;
        BlockPartition partition;
        partition.number = static_cast<uint32_t>(*number);
        partition.devicePath = devFolder + "/" + entry.path().filename().string();
        partition.device = DeviceNumberOf(partition.devicePath);
        // A start of 2048 sectors gives a byte offset of 2048 × 512 = 1048576.
        partition.start = *start * kSectorSize;
        partition.length = *sectors * kSectorSize;
        // Only partitions 1 to 4 can be primary MBR entries; the -1 maps number 1 to index 0.
        partition.bootIndicator = partition.number <= 4 ? bootFlags[partition.number - 1] : 0;
        partitions.push_back(std::move(partition));
    }
    // Sorted by number because directory iteration order is unspecified.
    std::sort(partitions.begin(), partitions.end(),
              [](const BlockPartition& a, const BlockPartition& b) { return a.number < b.number; });
    return partitions;
}

// "123" at text[*at...], at most 9 digits; false when there are none.
bool ParseDecimal(std::u16string_view text, size_t* at, uint32_t* value) {
    const size_t begin = *at;
    *value = 0;
    // Stops at the first non-digit or after nine digits, so the value fits in uint32_t; a tenth
    // digit stays unread, and the callers' end-of-text checks then fail.
    while (*at < text.size() && text[*at] >= u'0' && text[*at] <= u'9' && *at - begin < 9) {
        *value = *value * 10 + static_cast<uint32_t>(text[*at] - u'0');
        ++*at;
    }
    return *at > begin;
}

bool ConsumePrefixIgnoringCase(std::u16string_view* text, std::u16string_view lowerPrefix) {
    if (text->size() < lowerPrefix.size()) return false;
    for (size_t i = 0; i < lowerPrefix.size(); ++i) {
        char16_t c = (*text)[i];
        // Only ASCII letters are folded, so lowerPrefix must already be lower case.
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != lowerPrefix[i]) return false;
    }
    text->remove_prefix(lowerPrefix.size());
    return true;
}

// Disk and partition numbers named by an NT path; false when it names neither form.
bool ParseDiskNtPath(std::u16string_view path, uint32_t* disk, uint32_t* partition) {
    size_t at = 0;
    if (ConsumePrefixIgnoringCase(&path, u"\\device\\harddisk")) {
        if (!ParseDecimal(path, &at, disk)) return false;
        // ParseDecimal counts from the start of the view, so the view is advanced and at reset
        // before the partition part is parsed.
        path.remove_prefix(at);
        at = 0;
        if (!ConsumePrefixIgnoringCase(&path, u"\\partition") || !ParseDecimal(path, &at, partition)) {
            return false;
        }
        return at == path.size();
    }
    if (ConsumePrefixIgnoringCase(&path, u"\\\\.\\") || ConsumePrefixIgnoringCase(&path, u"\\??\\") ||
        ConsumePrefixIgnoringCase(&path, u"\\dosdevices\\")) {
        if (!ConsumePrefixIgnoringCase(&path, u"physicaldrive") || !ParseDecimal(path, &at, disk)) {
            return false;
        }
        *partition = 0;
        return at == path.size();
    }
    return false;
}

// Copies each char into a char16_t, which is exact for the ASCII digits passed in.
std::u16string Widen(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// Frees memory from aligned_alloc.
struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

}  // namespace

std::vector<BlockDisk> ListDisksIn(const std::string& sysBlock, const std::string& devFolder) {
    std::vector<std::pair<SortKey, BlockDisk>> found;
    std::error_code failure;
    // An unreadable folder sets failure and ends the loop at once, giving no disks.
    for (const fs::directory_entry& entry : fs::directory_iterator(sysBlock, failure)) {
        const std::string name = entry.path().filename().string();
        if (StartsWith(name, "ram") || StartsWith(name, "zram") || StartsWith(name, "sr")) continue;
        const std::optional<uint64_t> sectors = ReadSysNumber(entry.path() / "size");
        if (!sectors || *sectors == 0) continue;  // no medium, or a loop device not attached
        // Loop devices over the program's own volume files are not offered as disks.
        if (StartsWith(name, "loop") && BacksOurVolume(entry.path())) continue;
        BlockDisk disk;
        disk.name = name;
        disk.devicePath = devFolder + "/" + name;
        disk.length = *sectors * kSectorSize;
        disk.removable = ReadSysNumber(entry.path() / "removable").value_or(0) != 0;
        disk.mediaType = disk.removable ? kRemovableMedia : kFixedMedia;
        disk.device = DeviceNumberOf(disk.devicePath);
        // Trimmed again because an empty vendor or model leaves a blank at one end.
        disk.model = Trimmed(Trimmed(ReadSysText(entry.path() / "device" / "vendor")) + " " +
                             Trimmed(ReadSysText(entry.path() / "device" / "model")));
        disk.backingFile = ReadSysText(entry.path() / "loop" / "backing_file");
        disk.identity = DiskIdentityOf(entry.path());
        disk.sequence = ReadSysText(entry.path() / "diskseq");
        disk.partitions = PartitionsOf(entry.path(), devFolder, MbrBootFlags(disk.devicePath));
        found.emplace_back(SortKeyOf(name, entry.path()), std::move(disk));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        // Ties on the key, such as two disks with unreadable dev files, fall back to the name, so
        // the order is total.
        return std::tie(a.first, a.second.name) < std::tie(b.first, b.second.name);
    });
    std::vector<BlockDisk> disks;
    for (auto& [key, disk] : found) {
        // Numbers start as positions 0, 1, 2 in sorted order; KeepDiskNumbers may replace them.
        disk.number = static_cast<uint32_t>(disks.size());
        disks.push_back(std::move(disk));
    }
    return disks;
}

namespace {

// Closes a descriptor; its flock goes with it.
struct LockedFile {
    explicit LockedFile(int descriptor) : fd(descriptor) {}
    ~LockedFile() {
        if (fd >= 0) close(fd);
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    int fd;
};

// Reads from offset 0 with pread, so the file position is never moved; stops at end of file or at
// any error other than EINTR.
std::string ReadWhole(int fd) {
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, chunk, sizeof(chunk), at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(chunk, static_cast<size_t>(got));
        at += got;
    }
    return text;
}

// The boot the numbers were given in: a numbers file outlives a reboot only in a root
// on a lasting file system, and attachment sequence numbers start again at each boot.
std::string BootId() { return ReadSysText("/proc/sys/kernel/random/boot_id"); }

// Which present disk a line of the numbers file stands for: its name and this
// attachment's sequence number (or its device number and identity where the kernel
// keeps no sequence numbers), so that a disk detached and another attached under the
// same name is not taken for it.
std::string NumbersKey(const BlockDisk& disk) {
    if (!disk.sequence.empty()) return disk.name + "#" + disk.sequence;
    return disk.name + "#" + std::to_string(disk.device) + "#" + disk.identity;
}

}  // namespace

void KeepDiskNumbers(const std::string& numbersFile, std::vector<BlockDisk>* disks) {
    // O_NOFOLLOW refuses a symbolic link at the path. A file that cannot be opened for writing is
    // opened read-only: kept numbers are still used, but the truncate below fails and nothing is
    // written.
    LockedFile file(open(numbersFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (file.fd < 0) {
        file.fd = open(numbersFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);  // read what is kept, keep nothing
    }
    if (file.fd < 0) return;
    // The exclusive lock lasts until file is closed on return, covering the read, the numbering
    // and the rewrite, so two callers cannot hand out the same number.
    while (flock(file.fd, LOCK_EX) != 0 && errno == EINTR) {
    }

    // "boot <id>", then "<number> <key>" per disk.
    std::map<std::string, uint32_t> kept;
    std::istringstream lines(ReadWhole(file.fd));
    std::string line;
    const std::string boot = BootId();
    bool sameBoot = false;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string first, second;
        if (!(fields >> first >> second)) continue;
        if (first == "boot") {
            // A later boot line overrides an earlier one, so only the last one decides whether the
            // kept numbers are used.
            sameBoot = second == boot;
            continue;
        }
        char* end = nullptr;
        const unsigned long number = std::strtoul(first.c_str(), &end, 10);
        // Numbers of 255 or more are ignored, as is any line whose first field is not wholly
        // decimal.
        if (end != first.c_str() && *end == '\0' && number < 0xFF) kept[second] = static_cast<uint32_t>(number);
    }
    // Numbers from another boot, or from a file with no boot line, are dropped because sequence
    // numbers restart at each boot.
    if (!sameBoot) kept.clear();

    std::set<uint32_t> taken;
    std::vector<std::string> keys;
    std::vector<bool> known;
    for (BlockDisk& disk : *disks) {
        keys.push_back(NumbersKey(disk));
        const auto found = kept.find(keys.back());
        // taken.insert fails for a number an earlier disk already claimed, so when two keys share
        // a number only the first keeps it and the second is renumbered.
        known.push_back(found != kept.end() && taken.insert(found->second).second);
        if (known.back()) disk.number = found->second;
    }
    uint32_t next = 0;
    // New disks get the lowest free numbers: with 0 and 2 kept, two new disks get 1 and 3.
    for (size_t i = 0; i < disks->size(); ++i) {
        if (known[i]) continue;
        while (taken.count(next) != 0) ++next;
        (*disks)[i].number = next;
        taken.insert(next);
    }

    // Only present disks are written back, so a detached disk's number is forgotten.
    std::string text = "boot " + boot + "\n";
    for (size_t i = 0; i < disks->size(); ++i) {
        text += std::to_string((*disks)[i].number) + " " + keys[i] + "\n";
    }
    // Rewritten in place under the lock: every reader takes the lock first.
    if (ftruncate(file.fd, 0) == 0) {
        // Written from offset 0 after truncation; the loop stops on an error or a write of
        // nothing.
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t wrote = pwrite(file.fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) break;
            done += static_cast<size_t>(wrote);
        }
    }
    // Disks come back in number order, which can differ from the sort order used to hand out fresh
    // numbers.
    std::sort(disks->begin(), disks->end(),
              [](const BlockDisk& a, const BlockDisk& b) { return a.number < b.number; });
}

std::string DiskNumberingRoot() {
    // An empty variable counts as unset.
    const char* root = std::getenv("TESSALINE_ROOT");
    return root != nullptr && *root != '\0' ? root : "/run/tessaline";
}

std::vector<BlockDisk> ListDisks(const std::string& root) {
    std::vector<BlockDisk> disks = ListDisksIn("/sys/block", "/dev");
    std::error_code failure;
    // Without an existing root folder no numbers file is used, and disks keep their positional
    // numbers.
    if (!root.empty() && fs::is_directory(root, failure)) {
        KeepDiskNumbers(root + "/disk-numbers", &disks);
    }
    return disks;
}

bool IdentifyBlockDeviceNumber(uint64_t device, PartitionIdentity* identity) {
    const dev_t number = static_cast<dev_t>(device);
    std::error_code failure;
    // Resolving the link lets a partition's disk folder be found as its parent.
    const fs::path folder = fs::canonical("/sys/dev/block/" + std::to_string(major(number)) + ":" +
                                              std::to_string(minor(number)),
                                          failure);
    if (failure) return false;
    const std::optional<uint64_t> sectors = ReadSysNumber(folder / "size");
    if (!sectors) return false;
    // A partition's folder lies in its disk's; a whole disk is its own.
    const bool isPartition = fs::exists(folder / "partition", failure);
    identity->device = device;
    identity->disk = DiskIdentityOf(isPartition ? folder.parent_path() : folder);
    // Start and length are in bytes; a whole disk starts at 0.
    identity->start = isPartition ? ReadSysNumber(folder / "start").value_or(0) * kSectorSize : 0;
    identity->length = *sectors * kSectorSize;
    return true;
}

bool IdentifyBlockDevice(const std::string& blockDevice, PartitionIdentity* identity) {
    const uint64_t device = DeviceNumberOf(blockDevice);
    return device != 0 && IdentifyBlockDeviceNumber(device, identity);
}

bool CanListDisks() { return access("/sys/block", R_OK | X_OK) == 0; }

std::u16string DiskPartitionNtPath(uint32_t disk, uint32_t partition) {
    return u"\\Device\\Harddisk" + Widen(std::to_string(disk)) + u"\\Partition" +
           Widen(std::to_string(partition));
}

std::u16string PhysicalDriveNtPath(uint32_t disk) {
    return u"\\\\.\\PhysicalDrive" + Widen(std::to_string(disk));
}

// Lists the disks afresh on each call, so the numbers match what ListDisks gives under the same
// root; false for an unknown disk number or a partition the disk lacks.
bool ResolveDiskNtPath(std::u16string_view ntPath, std::string* blockDevice, const std::string& root) {
    uint32_t diskNumber = 0, partitionNumber = 0;
    if (!ParseDiskNtPath(ntPath, &diskNumber, &partitionNumber)) return false;
    for (const BlockDisk& disk : ListDisks(root)) {
        if (disk.number != diskNumber) continue;
        if (partitionNumber == 0) {
            *blockDevice = disk.devicePath;
            return true;
        }
        for (const BlockPartition& partition : disk.partitions) {
            if (partition.number == partitionNumber) {
                *blockDevice = partition.devicePath;
                return true;
            }
        }
        return false;
    }
    return false;
}

bool DiskNtPathOfBlockDevice(const std::string& blockDevice, std::u16string* ntPath, const std::string& root) {
    // Compared by device number, so that "/dev/disk/by-id/..." links match too.
    struct stat wanted {};
    if (stat(blockDevice.c_str(), &wanted) != 0 || !S_ISBLK(wanted.st_mode)) return false;
    const auto same = [&](const std::string& path) {
        struct stat status {};
        return stat(path.c_str(), &status) == 0 && S_ISBLK(status.st_mode) &&
               status.st_rdev == wanted.st_rdev;
    };
    // A whole disk maps to \Device\HarddiskN\Partition0, never to the PhysicalDrive form.
    for (const BlockDisk& disk : ListDisks(root)) {
        if (same(disk.devicePath)) {
            *ntPath = DiskPartitionNtPath(disk.number, 0);
            return true;
        }
        for (const BlockPartition& partition : disk.partitions) {
            if (same(partition.devicePath)) {
                *ntPath = DiskPartitionNtPath(disk.number, partition.number);
                return true;
            }
        }
    }
    return false;
}

// Opening read-write with O_DIRECT checks that the device can be opened that way; the descriptor
// closes on return. The result is still true when BLKGETSIZE64 fails, with *length left 0.
bool OpenDiskAndReadLength(const std::string& blockDevice, uint64_t* length) {
    *length = 0;
    UniqueFd device(open(blockDevice.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC));
    if (!device) return false;
    uint64_t bytes = 0;
    if (ioctl(device.get(), BLKGETSIZE64, &bytes) == 0) *length = bytes;
    return true;
}

bool ReadBlockDeviceBytes(const std::string& blockDevice, uint64_t offset, uint32_t length,
                          std::vector<uint8_t>* bytes) {
    // Offset and length must be whole 512-byte sectors, and a zero length is refused.
    if (length == 0 || offset % kSectorSize != 0 || length % kSectorSize != 0) return false;
    UniqueFd device(open(blockDevice.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    if (!device) return false;
    // aligned_alloc wants a size that is a multiple of the alignment: a 512-byte read gets a
    // 4096-byte buffer.
    const size_t room = (length + kDirectIoAlignment - 1) / kDirectIoAlignment * kDirectIoAlignment;
    std::unique_ptr<uint8_t, FreeDeleter> buffer(
        static_cast<uint8_t*>(std::aligned_alloc(kDirectIoAlignment, room)));
    if (!buffer) return false;
    size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(device.get(), buffer.get() + done, length - done,
                                  static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // A read that returns 0 or fails makes the whole call false, including at the end of the
        // device; no partial data is returned.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    // Only the requested length is copied out, never the rounding slack.
    bytes->assign(buffer.get(), buffer.get() + length);
    return true;
}
