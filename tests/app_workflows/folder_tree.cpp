#include "tests/app_workflows/folder_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "crypto/sha512.h"

namespace fs = std::filesystem;

namespace {

std::string FileDigest(const fs::path& path) {
    SHA512_CONTEXT context;
    Sha512Init(&context);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        Sha512Update(block.data(), static_cast<size_t>(in.gcount()), &context);
    }
    uint8_t digest[64];
    Sha512Final(digest, &context);
    std::string hex;
    char byte[3];
    for (uint8_t value : digest) {
        std::snprintf(byte, sizeof(byte), "%02x", value);
        hex += byte;
    }
    return hex;
}

}  // namespace

FolderTree SnapshotTree(const std::string& folder) {
    FolderTree tree;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = it->path().lexically_relative(folder).string();  // links not followed
        if (relative == "lost+found") {  // made by mkfs, not part of the folder
            it.disable_recursion_pending();
            continue;
        }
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

void WritePatternFile(const std::string& path, size_t length, unsigned seed) {
    std::vector<char> block(1 << 20);
    uint32_t state = seed * 2654435761u + 1;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    size_t left = length;
    while (left > 0) {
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
        carry = window.substr(window.size() - std::min(window.size(), needle.size() - 1));
    }
    return false;
}
