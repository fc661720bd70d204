// Reading the header area of a container file or an encrypted device, read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HeaderSnapshot {
    uint64_t FileLength = 0;     // the whole file or block device
    std::vector<uint8_t> Bytes;  // its first min(FileLength, 1 MiB) bytes
};

// Opens a regular file or block device for reading only and reads its header area.
// False, with a one-line reason, when the path is missing, unreadable, a directory
// or other non-file, or too short to hold any header.
bool ReadHeaderSnapshot(const std::string& path, HeaderSnapshot* snapshot, std::string* error);
