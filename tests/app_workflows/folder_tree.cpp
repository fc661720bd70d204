/*
 * Describes folder trees as sorted maps from relative path to text, so a test compares a folder
 * before and after a workflow with one equality. SnapshotTree records each entry's kind, its link
 * target or the SHA-512 digest of its bytes. SnapshotOwnership uses lstat to record owner, mode,
 * modification time, extended attributes, holes and hard-link names, describing links rather than
 * following them. The last two helpers write files of reproducible pseudo-random bytes and search
 * files for a byte string.
 */
#include "tests/app_workflows/folder_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "crypto/sha512.h"

namespace fs = std::filesystem;

namespace {

// Without the unsigned char cast, a byte above 0x7f would print as eight digits, and the
// three-byte buffer would keep only the first two of them.
std::string Hex(const char* data, size_t length) {
    std::string hex;
    char byte[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof(byte), "%02x", static_cast<unsigned char>(data[i]));
        hex += byte;
    }
    return hex;
}

std::string FileDigest(const fs::path& path) {
    SHA512_CONTEXT context;
    Sha512Init(&context);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    // The last read, which hits end of file, still reports its partial count, and that count is
    // hashed before the loop stops. A file that cannot be opened is hashed as no bytes.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        Sha512Update(block.data(), static_cast<size_t>(in.gcount()), &context);
    }
    uint8_t digest[64];
    Sha512Final(digest, &context);
    return Hex(reinterpret_cast<const char*>(digest), sizeof(digest));
}

std::string AttributesOf(const std::string& path) {
    // The names come back as one buffer of NUL-terminated strings, and the loop steps past each
    // name and its terminator. When the call fails it returns -1, the loop does not run, and the
    // entry shows no attributes.
    std::vector<char> names(64 * 1024);
    const ssize_t length = llistxattr(path.c_str(), names.data(), names.size());
    std::vector<std::string> sorted;
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
        sorted.emplace_back(names.data() + at);
    }
    // Sorting makes the text independent of the order in which the file system lists the names.
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    std::vector<char> value(64 * 1024);
    for (const std::string& name : sorted) {
        const ssize_t size = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        // A value that cannot be read shows as "?" instead of ending the snapshot.
        text += name + "=" + (size < 0 ? "?" : Hex(value.data(), static_cast<size_t>(size))) + ";";
    }
    return text;
}

}  // namespace

FolderTree SnapshotTree(const std::string& folder) {
    FolderTree tree;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = it->path().lexically_relative(folder).string();  // links not followed
        if (relative == "lost+found") {  // made by mkfs, not part of the folder
            // Skipping only this entry would still let the iterator descend into it; disabling the
            // pending recursion keeps its contents out as well.
            it.disable_recursion_pending();
            continue;
        }
        // Links are tested first because is_directory and is_regular_file follow links; otherwise
        // a link to a file would be hashed as that file.
        if (it->is_symlink()) {
            tree[relative] = "link " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[relative] = "dir";
        } else if (it->is_regular_file()) {
            tree[relative] = "file " + FileDigest(it->path());
        } else {
            tree[relative] = "special";  // a pipe or device: never opened
        }
    }
    return tree;
}

FolderTree SnapshotOwnership(const std::string& folder) {
    FolderTree tree;
    // names groups paths by device and inode, so a file with several hard links can list every
    // name it has here; linked records which paths need that list appended.
    std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> names;
    std::map<std::string, std::pair<dev_t, ino_t>> linked;
    auto describe = [&](const std::string& relative, const std::string& path) {
        struct stat info{};
        if (lstat(path.c_str(), &info) != 0) {
            tree[relative] = "unreadable";
            return;
        }
        std::string text = std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) + " ";
        char mode[16];
        std::snprintf(mode, sizeof(mode), "%o", static_cast<unsigned>(info.st_mode & 07777));
        text += S_ISLNK(info.st_mode) ? std::string("-") : std::string(mode);
        // The nanoseconds are printed without padding, so 7 ns appears as ".7", as in
        // "1100000000.7".
        text += " " + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + " ";
        text += AttributesOf(path);
        // st_blocks counts 512-byte units, so a 64 MiB file holding one written block uses far
        // fewer bytes than its size and is marked sparse.
        if (S_ISREG(info.st_mode) && info.st_blocks * 512 < info.st_size) text += " sparse";
        if (S_ISREG(info.st_mode) && info.st_nlink > 1) {
            names[{info.st_dev, info.st_ino}].push_back(relative);
            linked[relative] = {info.st_dev, info.st_ino};
        }
        tree[relative] = text;
    };
    // The folder itself is described under "." because the iterator yields only the entries below
    // it.
    describe(".", folder);
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        describe(it->path().lexically_relative(folder).string(), it->path().string());
    }
    // Only names found inside this folder join the list. Every name of a linked file gets the same
    // sorted suffix, for example "notes.txt|private/shared/notes again.txt".
    for (const auto& [relative, file] : linked) {
        std::vector<std::string>& all = names[file];
        std::sort(all.begin(), all.end());
        std::string joined;
        for (const std::string& name : all) joined += (joined.empty() ? "" : "|") + name;
        tree[relative] += " names=" + joined;
    }
    return tree;
}

void WritePatternFile(const std::string& path, size_t length, unsigned seed) {
    std::vector<char> block(1 << 20);
    // The state depends on seed alone, so the same seed and length always give the same bytes.
    // Each byte is taken from the top bits of the next state.
    uint32_t state = seed * 2654435761u + 1;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    size_t left = length;
    while (left > 0) {
        // The file is written in blocks of at most 1 MiB, so a 30 MiB file takes 30 passes.
        const size_t now = std::min(left, block.size());
        for (size_t i = 0; i < now; ++i) {
            state = state * 1103515245u + 12345u;
            block[i] = static_cast<char>(state >> 24);
        }
        out.write(block.data(), static_cast<std::streamsize>(now));
        left -= now;
    }
}

bool FileContains(const std::string& path, const std::string& needle) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(8 << 20);
    std::string carry;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const size_t got = static_cast<size_t>(in.gcount());
        if (got == 0) break;
        std::string window = carry + std::string(block.data(), got);
        if (window.find(needle) != std::string::npos) return true;
        // The tail of the searched window is carried into the next window, needle.size() - 1 bytes
        // of it, so a needle split across two blocks is still found. For a 20-byte needle, 19
        // bytes are carried.
        carry = window.substr(window.size() - std::min(window.size(), needle.size() - 1));
    }
    return false;
}
