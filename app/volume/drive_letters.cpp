// CDriverControl's drive letters: finding a free one, giving one to a volume device,
// taking letters away, and locking the volume behind a letter.
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/volume/driver_control.h"
#include "platform/system/disks.h"
#include "platform/system/dos_devices.h"
#include "platform/system/drive_roots.h"
#include "platform/system/logical_drives.h"
#include "platform/system/nt_device_paths.h"
#include "platform/system/shell_links.h"
#include "platform/system/volume_device.h"
#include "platform/system/volume_lock.h"

namespace {

// LockAndDismount waits this long after each AccessDenied answer before it tries again, so
// attempts 4 can take two seconds of waiting.
constexpr auto kLockRetryWait = std::chrono::milliseconds(500);
// QueryLinkTarget removes this prefix, whatever its case, so "\DosDevices\X:" and "X:" query the
// same DOS name.
constexpr char16_t kDosDevicesPrefix[] = u"\\DosDevices\\";

bool IsDriveLetter(uint8_t letter) { return letter >= 'A' && letter <= 'Z'; }

std::u16string DosName(uint8_t letter) { return std::u16string{static_cast<char16_t>(letter), u':'}; }

// The target that AssignDriveLetter defines a device's letter with. RemoveOtherDriveLetters finds
// that device's letters by comparing against the same text, so both must build it here. Device 3,
// for example, gives a name ending in "Disk3".
std::u16string NimbrelDiskName(uint16_t device) {
    const std::string text = "\\Device\\Nimbrel\\Disk" + std::to_string(device);
    return std::u16string(text.begin(), text.end());
}

// Only ASCII 'A' to 'Z' are folded, by adding 32. Every other character must match exactly, and
// strings of different lengths never match.
bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
    auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Whether a volume answers to the letter, as an open of "\\.\X:" tells.
bool VolumeOpens(const std::string& root, uint8_t letter) {
    std::unique_ptr<VolumeHandle> handle;
    return VolumeHandle::Open(root, static_cast<char>(letter), true, &handle);
}

}  // namespace

// call_once installs the two resolvers once per process, however many callers reach here and from
// whichever threads.
void InstallSystemResolvers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        // Numbered as the namespace root in use keeps them.
        SetNtDevicePathResolver(
            [](std::u16string_view nt, std::string* blockDevice) { return ResolveDiskNtPath(nt, blockDevice); });
        SetLinuxDeviceNamer(
            [](const std::string& blockDevice, std::u16string* nt) { return DiskNtPathOfBlockDevice(blockDevice, nt); });
    });
}

// Reads the namespace root on first use and keeps it. Open reads it again every time it runs.
const std::string& CDriverControl::Root() {
    if (root_.empty()) {
        root_ = NamespaceRoot();
    }
    return root_;
}

// A letter is free when it is neither listed nor has a volume that opens.
bool CDriverControl::IsFreeDriveLetter(uint8_t letter, const std::vector<char>& listed) {
    // Either test marks the letter as taken: it is in the drive listing, or a volume opens under
    // it.
    return std::find(listed.begin(), listed.end(), static_cast<char>(letter)) == listed.end() &&
           !VolumeOpens(Root(), letter);
}

// Searches from start up to 'Z', then again from 'C' up to 'Z'. When start is 'X' and X to Z are
// taken, the first free letter from 'C' is returned. 'A' and 'B' can only be returned when start
// is one of them. Returns 0 when start is not a letter or when no letter is free.
uint8_t CDriverControl::FindFreeDriveLetter(uint8_t start) {
    if (!IsDriveLetter(start)) {
        return 0;
    }
    const std::vector<char> listed = LogicalDriveLetters(Root());
    for (const uint8_t first : {start, static_cast<uint8_t>('C')}) {
        for (uint8_t letter = first; letter <= 'Z'; ++letter) {
            if (IsFreeDriveLetter(letter, listed)) {
                return letter;
            }
        }
    }
    return 0;
}

// Lists the free letters in ascending order from 'C' to 'Z', reading the drive listing only once.
std::vector<uint8_t> CDriverControl::FreeDriveLetters() {
    const std::vector<char> listed = LogicalDriveLetters(Root());
    std::vector<uint8_t> free;
    for (uint8_t letter = 'C'; letter <= 'Z'; ++letter) {
        if (IsFreeDriveLetter(letter, listed)) {
            free.push_back(letter);
        }
    }
    return free;
}

// The device's other letters are removed first, so that a letter it already holds does not count
// as busy. If a volume still opens under the letter, the call fails with EBUSY. If the definition
// fails, the device is left without its earlier letters.
bool CDriverControl::AssignDriveLetter(uint16_t device, uint8_t letter) {
    if (!IsDriveLetter(letter)) {
        errno = EINVAL;
        return false;
    }
    const std::u16string target = NimbrelDiskName(device);
    RemoveOtherDriveLetters(device, 0);
    if (VolumeOpens(Root(), letter)) {
        errno = EBUSY;
        return false;
    }
    if (DefineDosDevice(Root(), DDD_RAW_TARGET_PATH, DosName(letter), target) != DosDeviceResult::Ok) {
        return false;
    }
    // A second pass, sparing the new letter, removes any letter that pointed at this device while
    // the definition was being made.
    RemoveOtherDriveLetters(device, letter);
    return true;
}

// Compares each listed letter's target with the device's name, ignoring case, and removes every
// match except keep. It returns true whether or not the removals succeed.
bool CDriverControl::RemoveOtherDriveLetters(uint16_t device, uint8_t keep) {
    const std::u16string target = NimbrelDiskName(device);
    for (const char listed : LogicalDriveLetters(Root())) {
        const uint8_t letter = static_cast<uint8_t>(listed);
        std::u16string current;
        if (letter == keep || !QueryDosDevice(Root(), DosName(letter), &current)) {
            continue;
        }
        if (EqualIgnoringCase(current, target)) {
            RemoveDriveLetter(letter);
        }
    }
    return true;
}

bool CDriverControl::RemoveDriveLetter(uint8_t letter) {
    return IsDriveLetter(letter) &&
           DefineDosDevice(Root(), DDD_REMOVE_DEFINITION, DosName(letter), u"") == DosDeviceResult::Ok;
}

// Only AccessDenied is retried, and attempts counts the failed tries. With attempts 3 there are
// three tries and three waits before it returns false. With attempts 0 or below, it returns false
// after the first refusal.
bool CDriverControl::LockAndDismount(uint8_t letter, int attempts) {
    if (!IsDriveLetter(letter)) {
        return false;
    }
    for (int failed = 0;;) {
        switch (LockAndDismountVolume(Root(), static_cast<char>(letter))) {
        case VolumeLockResult::Dismounted:
            return true;
        case VolumeLockResult::AccessDenied:
            std::this_thread::sleep_for(kLockRetryWait);
            if (++failed >= attempts) {
                return false;
            }
            break;
        case VolumeLockResult::NotFound:
        case VolumeLockResult::Failed:
            return false;
        }
    }
}

// place is filled before the shell is asked to open the path, so the caller gets the path even
// when opening fails.
bool CDriverControl::OpenDriveInExplorer(uint8_t letter, QString* place) {
    std::string path;
    if (!IsDriveLetter(letter) || !DriveRootPath(Root(), static_cast<char>(letter), true, &path)) {
        return false;
    }
    if (place != nullptr) {
        *place = QFile::decodeName(path.c_str());
    }
    return OpenPathInShell(path);
}

// The prefix is removed only when something follows it. The target is cleared before the query
// runs.
bool CDriverControl::QueryLinkTarget(const std::u16string& name, std::u16string* target) {
    std::u16string_view dosName = name;
    const std::u16string_view prefix = kDosDevicesPrefix;
    if (dosName.size() > prefix.size() && EqualIgnoringCase(dosName.substr(0, prefix.size()), prefix)) {
        dosName.remove_prefix(prefix.size());
    }
    target->clear();
    return QueryDosDevice(Root(), dosName, target);
}
