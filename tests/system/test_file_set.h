// Sets of files with known, pseudo-random contents for writing through a volume, and
// a search for their plaintext in raw bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct TestFile {
    std::string name;  // relative: "d3/f0042.bin"
    uint64_t size = 0;
    uint64_t seed = 0;
};

// count files, the same for the same salt: most of a few KiB with sizes that are
// not multiples of 512, and every fiftieth one of a few MiB. Different salts give
// different contents.
std::vector<TestFile> MakeFileSet(uint64_t salt, size_t count);

// The contents of one file.
std::vector<uint8_t> ContentOf(const TestFile& file);

// Writes every file under folder; false, with the reason, on the first failure.
bool WriteFileSet(const std::string& folder, const std::vector<TestFile>& files,
                  std::string* error);

// One line per difference between the files under folder and the set: a missing,
// different or unexpected file. Empty when the folder holds exactly the set (the
// file system's own "lost+found" aside).
std::vector<std::string> CompareFileSet(const std::string& folder,
                                        const std::vector<TestFile>& files);

using PlaintextRun = std::array<uint8_t, 64>;

// 64-byte runs that can only come from these files: the first of each file, and for
// files longer than 8 KiB one from the middle, at an odd offset.
std::vector<PlaintextRun> DistinctiveRuns(const std::vector<TestFile>& files);

// How many of the runs occur somewhere in the file or device at path, at any byte
// offset. Reads in aligned 1 MiB pieces, as a disk file wants. -1 when it cannot be
// read.
int64_t CountRunsFoundIn(const std::string& path, const std::vector<PlaintextRun>& runs);
