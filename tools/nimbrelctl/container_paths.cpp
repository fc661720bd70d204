/*
 * Turns paths given on the command line into absolute forms for an existing container, a file
 * about to be created and a mount folder, derives a default mount folder from a .kvx name, and
 * builds the prefixed UTF-16 text stored in path fields. Only parts that must exist are resolved
 * through the file system; the rest is handled as text.
 */
#include "tools/nimbrelctl/container_paths.h"

#include <filesystem>

#include "tools/common/utf_text.h"

namespace fs = std::filesystem;

namespace {

std::string WithoutTrailingSeparator(std::string path) {
    // Keeps a lone "/" so the root folder does not become empty.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

bool ExistingAbsolutePath(const std::string& given, std::string* absolute, std::string* error) {
    std::error_code failure;
    const fs::path resolved = fs::canonical(given, failure);
    if (failure) {
        *error = given + ": " + failure.message();
        return false;
    }
    *absolute = resolved.string();
    return true;
}

bool NewFileAbsolutePath(const std::string& given, std::string* absolute, std::string* error) {
    const fs::path path(given);
    const fs::path name = path.filename();
    // E.g. "dir/" has an empty file name and "a/.." the name "..", both refused.
    if (name.empty() || name == "." || name == "..") {
        *error = given + ": not a file name";
        return false;
    }
    std::error_code failure;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // Only the folder is resolved, so a symbolic link at the final name is not followed here.
    const fs::path resolvedFolder = fs::canonical(folder, failure);
    if (failure) {
        *error = folder.string() + ": " + failure.message();
        return false;
    }
    *absolute = (resolvedFolder / name).string();
    return true;
}

bool FolderAbsolutePath(const std::string& given, std::string* absolute, std::string* error) {
    if (given.empty()) {
        *error = "an empty folder path";
        return false;
    }
    std::error_code failure;
    const fs::path made = fs::absolute(given, failure);
    if (failure) {
        *error = given + ": " + failure.message();
        return false;
    }
    *absolute = WithoutTrailingSeparator(made.lexically_normal().string());
    return true;
}

std::string FolderOfContainer(const std::string& absoluteContainer) {
    constexpr std::string_view kExtension = ".kvx";
    if (absoluteContainer.size() <= kExtension.size()) {
        return {};
    }
    const size_t stem = absoluteContainer.size() - kExtension.size();
    for (size_t i = 0; i < kExtension.size(); ++i) {
        const char c = absoluteContainer[stem + i];
        // ASCII-only lowering, so "/home/u/Data.KVX" matches and gives "/home/u/Data".
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kExtension[i]) {
            return {};
        }
    }
    const std::string folder = absoluteContainer.substr(0, stem);
    // "/.kvx" or "/dir/.kvx" would name the folder it sits in, not one of its own.
    return folder.empty() || folder.back() == '/' ? std::string() : folder;
}

bool PathFieldText(const std::string& path, std::u16string_view prefix, std::u16string* field,
                   std::string* error) {
    std::u16string text;
    if (!Utf16FromUtf8(path, &text)) {
        *error = path + ": the path is not valid UTF-8";
        return false;
    }
    text.insert(0, prefix);
    // The limit counts the prefix too: with the four-unit DOS devices prefix, a path may have at
    // most 251 UTF-16 units.
    if (text.size() > kMaxPathFieldChars) {
        *error = path + ": the path is too long (at most " +
                 std::to_string(kMaxPathFieldChars - prefix.size()) + " UTF-16 characters)";
        return false;
    }
    *field = std::move(text);
    return true;
}
