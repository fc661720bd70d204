/*
 * Reads /proc/self/mountinfo into MountEntry rows and answers questions about them: which block
 * device a row shows, what is mounted at a path, whether a mount is read-only and whether one path
 * lies under another. ParseMountInfo splits the text into lines, and ParseLine fills a row and
 * unescapes its path fields. ReadMountTable reads the file again on every call, so MountAtPath
 * always sees the current table.
 */
#include "platform/posix/mount_table.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

std::string UnescapeMountField(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view octal = text.substr(i + 1, 3);
            // A backslash not followed by three octal digits is copied as it is.
            if (octal.find_first_not_of("01234567") == std::string_view::npos) {
                // For example, "\040" gives 0*64 + 4*8 + 0 = 32, a space.
                out += static_cast<char>((octal[0] - '0') * 64 + (octal[1] - '0') * 8 + (octal[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

namespace {

bool ParseLine(const std::string& line, MountEntry* entry) {
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    std::istringstream fields(line);
    std::string device, root, mountPoint, options, word;
    // Only these six fixed fields are read by position, and the options kept are the per-mount
    // ones, not the super options after the separator.
    if (!(fields >> entry->id >> entry->parentId >> device >> root >> mountPoint >> options)) {
        return false;
    }
    // Skips the optional fields, however many there are, up to the "-" separator.
    while (fields >> word && word != "-") {
    }
    // A line with no separator, or with nothing after it, is rejected.
    if (word != "-" || !(fields >> entry->fileSystem >> entry->source)) {
        return false;
    }
    unsigned major = 0, minor = 0;
    // For example, "8:1" gives major 8 and minor 1; a field without two numbers rejects the line.
    if (std::sscanf(device.c_str(), "%u:%u", &major, &minor) != 2) {
        return false;
    }
    entry->device = makedev(major, minor);
    entry->root = UnescapeMountField(root);
    entry->mountPoint = UnescapeMountField(mountPoint);
    entry->options = options;
    entry->source = UnescapeMountField(entry->source);
    return true;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        MountEntry entry;
        if (ParseLine(line, &entry)) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

std::vector<MountEntry> ReadMountTable() {
    // A file that cannot be opened gives empty text and so an empty table.
    std::ifstream file("/proc/self/mountinfo");
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    return ParseMountInfo(text);
}

bool IsBlockDeviceMount(const MountEntry& entry) {
    // Virtual file systems may name anything as their source, even a /dev path.
    static constexpr std::array<std::string_view, 9> kVirtual = {
        "tmpfs", "proc", "sysfs", "devtmpfs", "overlay", "devpts", "fuse", "squashfs", "nfs"};
    // "/dev/fuse" starts with "/dev/", but FUSE file systems name it as their source, so it is
    // excluded here.
    if (entry.source.rfind("/dev/", 0) != 0 || entry.source == "/dev/fuse") {
        return false;
    }
    for (const std::string_view type : kVirtual) {
        if (entry.fileSystem == type) {
            return false;
        }
    }
    // "fuse.sshfs" and the like are not on a block device; "fuseblk" is.
    return entry.fileSystem.rfind("fuse.", 0) != 0;
}

dev_t MountBlockDevice(const MountEntry& entry) {
    struct stat source {};
    // stat follows the source path, and st_rdev is the number of the device it names. A source
    // that cannot be stat'ed or is not a block device falls back to the row's own number.
    if (IsBlockDeviceMount(entry) && stat(entry.source.c_str(), &source) == 0 && S_ISBLK(source.st_mode)) {
        return source.st_rdev;
    }
    return entry.device;
}

bool MountShowsDevice(const MountEntry& entry, dev_t device) {
    return entry.device == device || MountBlockDevice(entry) == device;
}

bool MountAtPath(const std::string& path, MountEntry* entry) {
    // The last name is not resolved: resolving it would ask the mounted file system.
    const std::filesystem::path given(path);
    // A relative path, or one with no last name such as "/" or "/mnt/", is never found.
    if (!given.is_absolute() || !given.has_filename()) {
        return false;
    }
    std::error_code failure;
    // Only the parent is resolved, and it must exist.
    const std::filesystem::path folder = std::filesystem::canonical(given.parent_path(), failure);
    if (failure) {
        return false;
    }
    const std::string wanted = (folder / given.filename()).string();
    bool found = false;
    for (MountEntry& row : ReadMountTable()) {
        if (row.mountPoint == wanted) {
            *entry = std::move(row);  // a later row on the same place lies on top
            found = true;
        }
    }
    return found;
}

bool IsReadOnlyMount(const MountEntry& entry) {
    // Only the first option is checked, so "ro,relatime" is read-only and "rw,..." is not.
    return entry.options == "ro" || entry.options.rfind("ro,", 0) == 0;
}

bool IsAtOrBelowPath(std::string_view path, std::string_view base) {
    if (base == "/") {
        return !path.empty() && path[0] == '/';
    }
    // The '/' check keeps "/mnt/ab" from counting as below "/mnt/a".
    return path == base ||
           (path.size() > base.size() && path.substr(0, base.size()) == base && path[base.size()] == '/');
}
