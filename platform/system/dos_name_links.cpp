/*
 * Keeps DOS device names as symbolic links in <root>/dosdevices, one per name, whose text is the
 * NT target stored as UTF-8. DosDeviceFileName turns a name into its lower-cased link name and
 * refuses names that cannot be stored. DefineDosDeviceLink and QueryDefinedDosDevice both go
 * through it, so names differing only in case share one link.
 */
#include "platform/system/dos_name_links.h"

#include <unistd.h>

#include <QString>

#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string DosDevicesFolder(const std::string& root) { return root + "/dosdevices"; }

bool ReadDefinition(const std::string& linkPath, std::string* text) {
    std::error_code failure;
    const fs::path target = fs::read_symlink(linkPath, failure);
    if (failure) {
        return false;
    }
    *text = target.string();
    return true;
}

}  // namespace

std::string DosDeviceFileName(std::u16string_view name) {
    // Empty names and names longer than 255 UTF-16 units are refused.
    if (name.empty() || name.size() > 255) {
        return {};
    }
    for (const char16_t c : name) {
        if (c == u'/' || c == u'\\' || c == 0) {
            return {};
        }
    }
    const std::string file =
        QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size())).toLower().toStdString();
    // "." and ".." would name the folder itself or its parent; names beginning with ".tmp." are
    // refused too.
    if (file == "." || file == ".." || file.rfind(".tmp.", 0) == 0) {
        return {};
    }
    return file;
}

char DriveLetterOfDosName(std::u16string_view name) {
    // "t:" gives 'T'; "t:\" or "tt:" give 0.
    if (name.size() != 2 || name[1] != u':') {
        return 0;
    }
    const char16_t c = name[0];
    if (c >= u'a' && c <= u'z') {
        return static_cast<char>(c - u'a' + 'A');
    }
    if (c >= u'A' && c <= u'Z') {
        return static_cast<char>(c);
    }
    return 0;
}

DosDeviceResult DefineDosDeviceLink(const std::string& root, uint32_t flags, std::u16string_view name,
                                    std::u16string_view target) {
    const std::string file = DosDeviceFileName(name);
    if (file.empty()) {
        return DosDeviceResult::InvalidName;
    }
    const std::string linkPath = DosDevicesFolder(root) + "/" + file;
    if (flags & DDD_REMOVE_DEFINITION) {
        std::string ignored;
        // A name with no link reports NotFound before any unlink; a plain file under that name
        // also counts as not found, as read_symlink fails on it.
        if (!ReadDefinition(linkPath, &ignored)) {
            return DosDeviceResult::NotFound;
        }
        if (unlink(linkPath.c_str()) != 0) {
            // A link removed by another process between the read and the unlink still reports
            // NotFound.
            return errno == ENOENT ? DosDeviceResult::NotFound : DosDeviceResult::Failed;
        }
        return DosDeviceResult::Ok;
    }
    if (target.empty()) {
        return DosDeviceResult::Failed;
    }
    std::u16string fullTarget(target);
    if (!(flags & DDD_RAW_TARGET_PATH)) {
        fullTarget = u"\\??\\" + fullTarget;
    }
    const std::string text = QString::fromStdU16String(fullTarget).toStdString();
    std::error_code failure;
    // A failure here is ignored: symlink then fails with an errno other than EEXIST and the call
    // returns Failed.
    fs::create_directories(DosDevicesFolder(root), failure);
    // symlink(2) creates the link with its text in one step and never replaces an
    // existing name, so readers see no half-made definition and nothing is clobbered.
    if (symlink(text.c_str(), linkPath.c_str()) == 0) {
        return DosDeviceResult::Ok;
    }
    if (errno != EEXIST) {
        return DosDeviceResult::Failed;
    }
    std::string existing;
    // The texts are compared exactly, so a target that differs only in case returns AlreadyExists.
    if (ReadDefinition(linkPath, &existing) && existing == text) {
        return DosDeviceResult::Ok;
    }
    return DosDeviceResult::AlreadyExists;
}

bool QueryDefinedDosDevice(const std::string& root, std::u16string_view name, std::u16string* target) {
    const std::string file = DosDeviceFileName(name);
    std::string text;
    if (file.empty() || !ReadDefinition(DosDevicesFolder(root) + "/" + file, &text)) {
        return false;
    }
    *target = QString::fromStdString(text).toStdU16String();
    return true;
}
