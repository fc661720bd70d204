/*
 * Builds reproducible sets of files, writes them under a folder, compares a folder against them
 * and searches raw bytes for 64-byte runs taken from them. File contents are never stored: each
 * file's bytes are regenerated from its seed. MakeFileSet draws names, sizes and seeds from one
 * SplitMix64 stream started from the salt. ContentOf expands a seed into bytes with a second
 * stream, and WriteFileSet, CompareFileSet and DistinctiveRuns all call it, so they see the same
 * bytes. CountRunsFoundIn scans a file or device for the runs, with a one-bit prefix filter in
 * front of the exact comparison.
 */
#include "tests/system/test_file_set.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <unordered_map>

namespace fs = std::filesystem;

namespace {

// The SplitMix64 step: advances *state by a fixed increment and mixes the new state into the
// result, so one starting state always yields the same sequence.
uint64_t SplitMix64(uint64_t* state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// File index i is large when i % 50 == 49, which selects indices 49, 99, 149 and so on.
constexpr uint64_t kLargeFileEvery = 50;

// Reads the bytes in host byte order through memcpy, which needs no alignment. Runs and scanned
// bytes both go through this function, so their prefixes compare alike.
uint64_t FirstEightBytes(const uint8_t* bytes) {
    uint64_t value = 0;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

// Closes the descriptor on every return path of CountRunsFoundIn. A negative descriptor from a
// failed open is kept but not closed. Copying is deleted so the descriptor is closed once.
struct OwnedFd {
    explicit OwnedFd(int descriptor) : fd(descriptor) {}
    ~OwnedFd() {
        if (fd >= 0) {
            close(fd);
        }
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    const int fd;
};

}  // namespace

std::vector<TestFile> MakeFileSet(uint64_t salt, size_t count) {
    std::vector<TestFile> files;
    // One stream is shared by all files in index order, so the first n files of MakeFileSet(s, m)
    // equal MakeFileSet(s, n) for any m ≥ n.
    uint64_t state = salt * 0x100000001B3ull + 17;
    for (size_t i = 0; i < count; ++i) {
        TestFile file;
        // Spreads files over seven directories: i = 10 gives "d3/f10.bin".
        file.name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
        file.seed = SplitMix64(&state);
        if (i % kLargeFileEvery == kLargeFileEvery - 1) {
            // For i = 49, 49 % 3 = 1 gives 2 MiB + 333 = 2097485 bytes; for i = 99 it gives 1 MiB
            // + 333. A large file takes one draw from the stream, a small one takes two.
            file.size = (1 + i % 3) * 1024 * 1024 + 333;  // a few MiB, odd tail
        } else {
            // Sizes run from 64 to 12063 bytes.
            file.size = 64 + SplitMix64(&state) % 12000;  // at least one whole run
        }
        files.push_back(file);
    }
    return files;
}

std::vector<uint8_t> ContentOf(const TestFile& file) {
    std::vector<uint8_t> bytes(file.size);
    uint64_t state = file.seed;
    // Fills the buffer one 8-byte word at a time, and the last word is cut to the bytes left. A
    // size of 70 takes nine words and copies only 6 bytes of the ninth.
    for (size_t i = 0; i < bytes.size(); i += 8) {
        const uint64_t word = SplitMix64(&state);
        std::memcpy(bytes.data() + i, &word, std::min<size_t>(8, bytes.size() - i));
    }
    return bytes;
}

bool WriteFileSet(const std::string& folder, const std::vector<TestFile>& files,
                  std::string* error) {
    for (const TestFile& file : files) {
        const fs::path path = fs::path(folder) / file.name;
        std::error_code failure;
        // A failure here is not returned at once. The write below is still tried, and both
        // outcomes are checked together after close.
        fs::create_directories(path.parent_path(), failure);
        const std::vector<uint8_t> bytes = ContentOf(file);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Closing before the check makes a failed flush show in the stream state as well.
        out.close();
        if (failure || !out) {
            *error = "cannot write " + path.string();
            return false;
        }
    }
    return true;
}

std::vector<std::string> CompareFileSet(const std::string& folder,
                                        const std::vector<TestFile>& files) {
    std::vector<std::string> differences;
    std::set<std::string> expected;
    for (const TestFile& file : files) {
        expected.insert(file.name);
        const fs::path path = fs::path(folder) / file.name;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            differences.push_back("missing: " + file.name);
            continue;
        }
        const std::vector<uint8_t> found{std::istreambuf_iterator<char>(in), {}};
        // Compares whole contents, so a wrong size and a wrong byte both give a "different" line.
        if (found != ContentOf(file)) {
            differences.push_back("different: " + file.name + " (" +
                                  std::to_string(found.size()) + " bytes, expected " +
                                  std::to_string(file.size) + ")");
        }
    }
    std::error_code failure;
    // A listing error stops the walk and is reported once, after the loop.
    for (auto entry = fs::recursive_directory_iterator(folder, failure);
         !failure && entry != fs::recursive_directory_iterator(); entry.increment(failure)) {
        // A path relative to folder has the same form as TestFile::name, so it can be looked up in
        // expected directly.
        const std::string relative = fs::relative(entry->path(), folder).string();
        if (relative == "lost+found") {
            // Neither lost+found nor anything beneath it is reported.
            entry.disable_recursion_pending();
        } else if (entry->is_regular_file() && expected.count(relative) == 0) {
            differences.push_back("unexpected: " + relative);
        }
    }
    if (failure) {
        differences.push_back("cannot list " + folder + ": " + failure.message());
    }
    return differences;
}

std::vector<PlaintextRun> DistinctiveRuns(const std::vector<TestFile>& files) {
    std::vector<PlaintextRun> runs;
    for (const TestFile& file : files) {
        const std::vector<uint8_t> bytes = ContentOf(file);
        PlaintextRun run;
        std::copy_n(bytes.begin(), run.size(), run.begin());
        runs.push_back(run);
        if (bytes.size() > 8192) {
            // An odd offset keeps the second run off the 8-byte boundaries that ContentOf writes
            // at. For a size of 10000 the middle is 5000 | 1 = 5001. Requiring size > 8192 leaves
            // room for all 64 bytes.
            const size_t middle = (bytes.size() / 2) | 1;
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(middle), run.size(),
                        run.begin());
            runs.push_back(run);
        }
    }
    return runs;
}

int64_t CountRunsFoundIn(const std::string& path, const std::vector<PlaintextRun>& runs) {
    // A multimap keeps runs that share the same first eight bytes apart.
    std::unordered_multimap<uint64_t, size_t> byPrefix;
    for (size_t i = 0; i < runs.size(); ++i) {
        byPrefix.emplace(FirstEightBytes(runs[i].data()), i);
    }
    // A cheap first test for each offset: one bit per hash of the first eight bytes.
    constexpr unsigned kFilterBits = 22;
    // 2^22 one-bit slots. An unset slot proves no run starts with that prefix; a set slot only
    // calls for the exact check.
    std::vector<bool> filter(size_t{1} << kFilterBits);
    const auto slot = [](uint64_t prefix) {
        return static_cast<size_t>((prefix * 0x9E3779B97F4A7C15ull) >> (64 - kFilterBits));
    };
    for (const auto& [prefix, index] : byPrefix) {
        filter[slot(prefix)] = true;
    }

    const OwnedFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.fd;
    if (fd < 0) {
        return -1;
    }
    constexpr size_t kPiece = 1024 * 1024;
    constexpr size_t kCarry = sizeof(PlaintextRun) - 1;  // a run may span two pieces
    // Pieces are read into page-aligned memory: a disk file served without a page cache
    // hands the caller's pages to the server, and a misaligned buffer would split the
    // read into pieces a disk refuses.
    const std::unique_ptr<uint8_t, decltype(&std::free)> piece(
        static_cast<uint8_t*>(std::aligned_alloc(4096, kPiece)), &std::free);
    std::vector<uint8_t> window(kCarry + kPiece);
    size_t carried = 0;
    std::vector<bool> found(runs.size());
    off_t offset = 0;
    bool failed = false;
    for (;;) {
        ssize_t got;
        do {
            got = pread(fd, piece.get(), kPiece, offset);
        } while (got < 0 && errno == EINTR);
        // Zero bytes means end of file and ends the search normally; a negative count is a read
        // error.
        if (got <= 0) {
            failed = got < 0;
            break;
        }
        std::memcpy(window.data() + carried, piece.get(), static_cast<size_t>(got));
        offset += got;
        const size_t filled = carried + static_cast<size_t>(got);
        // Tests every byte offset where a whole run fits: on a first piece of 1048576 bytes,
        // offsets 0 to 1048512. The carried 63 bytes are exactly the offsets left unscanned.
        for (size_t at = 0; at + sizeof(PlaintextRun) <= filled; ++at) {
            const uint64_t prefix = FirstEightBytes(window.data() + at);
            if (!filter[slot(prefix)]) {
                continue;
            }
            const auto [first, last] = byPrefix.equal_range(prefix);
            for (auto match = first; match != last; ++match) {
                if (std::memcmp(window.data() + at, runs[match->second].data(),
                                sizeof(PlaintextRun)) == 0) {
                    // One flag per run, so a run that occurs many times is counted once.
                    found[match->second] = true;
                }
            }
        }
        carried = std::min(kCarry, filled);
        std::memmove(window.data(), window.data() + filled - carried, carried);
    }
    if (failed) {
        return -1;
    }
    return std::count(found.begin(), found.end(), true);
}
