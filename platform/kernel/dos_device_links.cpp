/*
 * Keeps DOS device names as symbolic links in one directory, one file per name, with the NT target
 * as the link text. Create, Delete and Read each turn the name into a file path through PathOf
 * first. That check keeps every file a direct child of the directory and folds the case of the
 * name. Host errors come back as NTSTATUS values through NtStatusFromErrno.
 */
#include "platform/kernel/dos_device_links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/kernel/nt_names.h"

namespace kernel {

NTSTATUS DosDeviceLinks::PathOf(std::u16string_view name, std::filesystem::path* path) const {
    // An empty name, "." or ".." would name the directory itself or its parent rather than a file
    // inside it.
    if (name.empty() || name == u"." || name == u"..") return STATUS_OBJECT_NAME_INVALID;
    // A separator would let a name such as "a/b" reach into another directory.
    if (name.find_first_of(u"\\/") != std::u16string_view::npos) return STATUS_OBJECT_NAME_INVALID;
    std::string utf8;
    // Case is folded before conversion, so "T:" and "t:" reach the same file; UTF-16 that will not
    // convert makes the name invalid.
    if (!Utf16ToUtf8(FoldCase(name), &utf8)) return STATUS_OBJECT_NAME_INVALID;
    *path = directory_ / utf8;
    return STATUS_SUCCESS;
}

NTSTATUS DosDeviceLinks::Create(std::u16string_view name, std::u16string_view target) const {
    std::filesystem::path path;
    if (NTSTATUS status = PathOf(name, &path); !NT_SUCCESS(status)) return status;
    std::string targetText;
    if (target.empty() || !Utf16ToUtf8(target, &targetText)) return STATUS_OBJECT_NAME_INVALID;
    // symlink does not overwrite an existing file, so a name that is already taken fails here
    // instead of being replaced.
    if (::symlink(targetText.c_str(), path.c_str()) != 0) return NtStatusFromErrno(errno);
    return STATUS_SUCCESS;
}

NTSTATUS DosDeviceLinks::Delete(std::u16string_view name) const {
    std::filesystem::path path;
    if (NTSTATUS status = PathOf(name, &path); !NT_SUCCESS(status)) return status;
    struct stat status;
    // lstat looks at the link itself; the link text is an NT path rather than a host path, so stat
    // would follow it and fail.
    if (::lstat(path.c_str(), &status) != 0) return NtStatusFromErrno(errno);
    // Only links live here; anything else was not made by us and stays.
    if (!S_ISLNK(status.st_mode)) return STATUS_OBJECT_TYPE_MISMATCH;
    if (::unlink(path.c_str()) != 0) return NtStatusFromErrno(errno);
    return STATUS_SUCCESS;
}

NTSTATUS DosDeviceLinks::Read(std::u16string_view name, std::u16string* target) const {
    std::filesystem::path path;
    if (NTSTATUS status = PathOf(name, &path); !NT_SUCCESS(status)) return status;
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) return NtStatusFromErrno(errno);
    if (!S_ISLNK(status.st_mode)) return STATUS_OBJECT_TYPE_MISMATCH;
    char text[4096];
    const ssize_t length = ::readlink(path.c_str(), text, sizeof(text));
    if (length < 0) return NtStatusFromErrno(errno);
    // readlink neither adds a terminator nor reports truncation, so a result that fills all 4096
    // bytes may have been cut and is refused.
    if (static_cast<size_t>(length) == sizeof(text)) return STATUS_OBJECT_NAME_INVALID;
    if (!Utf8ToUtf16(std::string_view(text, static_cast<size_t>(length)), target)) return STATUS_OBJECT_NAME_INVALID;
    return STATUS_SUCCESS;
}

}  // namespace kernel
