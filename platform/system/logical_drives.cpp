/*
 * Works out which drive letters are in use and writes them out as a list of NUL-terminated
 * strings. DefinedDriveLetters reads the letter links under <root>/dosdevices. Unless the switch
 * is "0", ImplicitLetters passes the process's mount table, those letters and the loop devices
 * under <root>/loop to AssignImplicitLetters. LogicalDriveLetters merges both kinds of letter, and
 * GetLogicalDriveStrings lays them out. Every call reads the folders and the mount table again.
 */
#include "platform/system/logical_drives.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The block devices of the driver's own volumes (<root>/loop/DiskN -> /dev/loopX):
// their file systems are reached through their own letters, never implicit ones.
std::set<dev_t> OwnVolumeDevices(const std::string& root) {
    std::set<dev_t> devices;
    std::error_code failure;
    // stat follows each DiskN link, so st_rdev is the number of the loop device it leads to.
    // Broken links and links to non-block files are skipped, and a missing loop folder gives an
    // empty set.
    for (fs::directory_iterator it(root + "/loop", failure), end; !failure && it != end; it.increment(failure)) {
        struct stat info {};
        if (stat(it->path().c_str(), &info) == 0 && S_ISBLK(info.st_mode)) {
            devices.insert(info.st_rdev);
        }
    }
    return devices;
}

}  // namespace

std::vector<ImplicitLetter> AssignImplicitLetters(const std::vector<MountEntry>& table,
                                                  const std::set<char>& taken,
                                                  const std::set<dev_t>& excluded) {
    std::vector<ImplicitLetter> letters;
    // seen starts with the excluded devices, so each device gets at most one letter and excluded
    // devices get none.
    std::set<dev_t> seen(excluded);
    auto isShown = [&](const MountEntry& entry) {
        return IsBlockDeviceMount(entry) && seen.count(entry.device) == 0;
    };
    // C: belongs to the file system holding "/" (the last mount on "/" is the one seen).
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
        if (it->mountPoint == "/") {
            // If C: is already defined, the root device is not marked seen, so it takes the next
            // free letter from D: in the loop below.
            if (isShown(*it) && taken.count('C') == 0) {
                letters.push_back({'C', it->device, it->source, it->mountPoint});
                seen.insert(it->device);
            }
            break;
        }
    }
    // Example: with D and F taken and two devices shown, the first gets E and the second G.
    // Devices left over after Z get no letter.
    char next = 'D';
    for (const MountEntry& entry : table) {
        if (!isShown(entry)) {
            continue;
        }
        while (next <= 'Z' && taken.count(next) != 0) {
            ++next;
        }
        if (next > 'Z') {
            break;
        }
        // A device mounted twice gets its letter at its first mount in table order.
        letters.push_back({next++, entry.device, entry.source, entry.mountPoint});
        seen.insert(entry.device);
    }
    return letters;
}

bool ImplicitLettersEnabled() {
    const char* value = std::getenv("TESSALINE_IMPLICIT_LETTERS");
    // An unset variable, or any value other than exactly "0" (even an empty one), leaves implicit
    // letters on.
    return value == nullptr || std::strcmp(value, "0") != 0;
}

std::set<char> DefinedDriveLetters(const std::string& root) {
    std::set<char> letters;
    std::error_code failure;
    for (fs::directory_iterator it(root + "/dosdevices", failure), end; !failure && it != end;
         it.increment(failure)) {
        const std::string name = it->path().filename().string();
        // is_symlink does not follow the link, so a dangling "t:" link still counts as defining T.
        if (name.size() == 2 && name[1] == ':' && name[0] >= 'a' && name[0] <= 'z' && it->is_symlink()) {
            letters.insert(static_cast<char>(name[0] - 'a' + 'A'));
        }
    }
    return letters;
}

std::vector<ImplicitLetter> ImplicitLetters(const std::string& root) {
    if (!ImplicitLettersEnabled()) {
        return {};
    }
    return AssignImplicitLetters(ReadMountTable(), DefinedDriveLetters(root), OwnVolumeDevices(root));
}

std::vector<char> LogicalDriveLetters(const std::string& root) {
    // The set merges a letter found both ways and keeps the result sorted.
    std::set<char> letters = DefinedDriveLetters(root);
    for (const ImplicitLetter& implicit : ImplicitLetters(root)) {
        letters.insert(implicit.letter);
    }
    return {letters.begin(), letters.end()};
}

std::string GetLogicalDriveStrings(const std::string& root) {
    std::string strings;
    for (const char letter : LogicalDriveLetters(root)) {
        strings += letter;
        strings += ":\\";
        strings += '\0';
    }
    // Each entry ends with its own NUL and one more NUL ends the list, so with no letters the
    // result is a single NUL.
    strings += '\0';
    return strings;
}
