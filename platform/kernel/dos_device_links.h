// The DOS device names ("\DosDevices\NimbrelA", "\??\T:"), kept on disk so that every
// process sharing the namespace root sees them: <root>/dosdevices/<name> is a symbolic
// link whose link text is the NT target ("\Device\Nimbrel\Disk0"). Names are stored in
// lower case and so found without regard to case.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/kernel/ntstatus.h"

namespace kernel {

class DosDeviceLinks {
public:
    explicit DosDeviceLinks(std::filesystem::path directory) : directory_(std::move(directory)) {}

    const std::filesystem::path& Directory() const { return directory_; }

    // name is what follows "\DosDevices\": one component, neither "." nor "..", without
    // '/' or '\'. STATUS_OBJECT_NAME_COLLISION if the name is taken.
    NTSTATUS Create(std::u16string_view name, std::u16string_view target) const;
    // STATUS_OBJECT_NAME_NOT_FOUND if there is no such link.
    NTSTATUS Delete(std::u16string_view name) const;
    NTSTATUS Read(std::u16string_view name, std::u16string* target) const;

    // The file of a name, or STATUS_OBJECT_NAME_INVALID.
    NTSTATUS PathOf(std::u16string_view name, std::filesystem::path* path) const;

private:
    std::filesystem::path directory_;
};

}  // namespace kernel
