// The absolute paths a container is known by, and their UTF-16 forms in the records.
#pragma once

#include <string>
#include <string_view>

// Longest path a record or mount request field holds, in UTF-16 code units: the
// fields have room for 256 with the terminating zero.
inline constexpr size_t kMaxPathFieldChars = 255;

// The prefix that turns an absolute Linux path into the NT path of that file.
inline constexpr std::u16string_view kDosDevicesPrefix = u"\\??\\";

// The absolute path of an existing file, symbolic links resolved.
bool ExistingAbsolutePath(const std::string& given, std::string* absolute, std::string* error);

// The absolute path of a file about to be created: its folder must exist and is
// resolved; the name is kept as given.
bool NewFileAbsolutePath(const std::string& given, std::string* absolute, std::string* error);

// The absolute, normalised path of a folder that need not exist yet.
bool FolderAbsolutePath(const std::string& given, std::string* absolute, std::string* error);

// The folder a container is mounted on by default: its path without the ".kvx"
// extension (any letter case). Empty when the name has no such extension or nothing
// is left without it.
std::string FolderOfContainer(const std::string& absoluteContainer);

// The UTF-16 field text prefix + path; false (with a reason) when the path is not
// UTF-8 or the result is longer than a field holds.
bool PathFieldText(const std::string& path, std::u16string_view prefix, std::u16string* field,
                   std::string* error);
