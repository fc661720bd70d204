/*
 * Maps NT device names to Linux block devices and back. Nimbrel disk names are parsed here and
 * resolved by reading the <root>/loop/DiskN link. Any other name goes to a resolver hook, and the
 * reverse direction goes to a namer hook. Both hooks live in function-local statics that the Set
 * functions replace by move.
 */
#include "platform/system/nt_device_paths.h"

#include <QString>

#include <filesystem>
#include <utility>

namespace {

NtDevicePathResolver& Resolver() {
    static NtDevicePathResolver resolver;
    return resolver;
}

LinuxDeviceNamer& Namer() {
    static LinuxDeviceNamer namer;
    return namer;
}

}  // namespace

void SetNtDevicePathResolver(NtDevicePathResolver resolver) { Resolver() = std::move(resolver); }

void SetLinuxDeviceNamer(LinuxDeviceNamer namer) { Namer() = std::move(namer); }

bool ParseNimbrelDiskName(std::u16string_view nt, unsigned* number) {
    static constexpr std::u16string_view kPrefix = u"\\device\\nimbrel\\disk";
    // The part after the prefix must be 1 to 5 characters long. "\Device\Nimbrel\Disk12" passes
    // with "12", while the bare prefix or six digits are rejected here.
    if (nt.size() <= kPrefix.size() || nt.size() > kPrefix.size() + 5) {
        return false;
    }
    // Only the prefix is lower-cased before the comparison, which is what makes the match ignore
    // case.
    const QString prefix = QString::fromUtf16(nt.data(), static_cast<qsizetype>(kPrefix.size())).toLower();
    if (prefix.toStdU16String() != kPrefix) {
        return false;
    }
    unsigned value = 0;
    for (const char16_t digit : nt.substr(kPrefix.size())) {
        if (digit < u'0' || digit > u'9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(digit - u'0');
    }
    // Five digits can reach 99999, so anything above 65535 is rejected; *number is written only on
    // success.
    if (value > 0xFFFF) {
        return false;
    }
    *number = value;
    return true;
}

bool ResolveNtDevicePath(const std::string& root, std::u16string_view nt, std::string* linuxPath) {
    unsigned number = 0;
    if (ParseNimbrelDiskName(nt, &number)) {
        std::error_code failure;
        const auto target = std::filesystem::read_symlink(root + "/loop/Disk" + std::to_string(number), failure);
        if (failure || target.empty()) {
            return false;
        }
        *linuxPath = target.string();
        return true;
    }
    const NtDevicePathResolver& resolver = Resolver();
    // An empty hook, or an empty answer given with true, counts as nothing behind the name.
    return resolver && resolver(nt, linuxPath) && !linuxPath->empty();
}

std::u16string NtNameOfBlockDevice(const std::string& linuxPath) {
    std::u16string nt;
    const LinuxDeviceNamer& namer = Namer();
    if (namer && namer(linuxPath, &nt) && !nt.empty()) {
        return nt;
    }
    // Without an answer from the namer, the Linux path itself comes back as UTF-16 text.
    return QString::fromStdString(linuxPath).toStdU16String();
}
