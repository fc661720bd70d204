// The golden container (tests/fixtures/golden.kvx.gz), made once by an earlier build:
// today's driver mounts it and every file in its volume reads back as it was written
// then, so the container format cannot change unnoticed.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "crypto/sha512.h"
#include "tests/system/child_process.h"
#include "tests/system/nimbrel_host.h"

namespace {

namespace fs = std::filesystem;

// TESSALINE_SOURCE_DIR is a string literal joined to this one at compile time, so the fixtures are
// read from the source tree.
constexpr const char* kFixtures = TESSALINE_SOURCE_DIR "/tests/fixtures";
constexpr const char* kGoldenPassword = "golden-container";

std::string Sha512Hex(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    SHA512_CONTEXT context;
    Sha512Init(&context);
    char buffer[65536];
    // The last partial block fails the read but leaves gcount above zero, so it is hashed too. A
    // 100000-byte file hashes 65536 bytes, then 34464.
    while (file.read(buffer, sizeof(buffer)) || file.gcount() > 0) {
        Sha512Update(buffer, static_cast<size_t>(file.gcount()), &context);
    }
    uint8_t digest[64];
    Sha512Final(digest, &context);
    std::string hex;
    for (const uint8_t byte : digest) {
        char pair[3];
        // Each byte becomes two lowercase hex digits, 128 characters in all, as sha512sum writes
        // them.
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        hex += pair;
    }
    return hex;
}

// The manifest's lines "<hash>  <path>", as sha512sum writes them.
std::map<std::string, std::string> ReadManifest(const std::string& path) {
    std::map<std::string, std::string> hashes;
    std::ifstream manifest(path);
    std::string line;
    while (std::getline(manifest, line)) {
        // The path is everything after the first two spaces. Lines without two spaces are ignored,
        // and a repeated path keeps its last hash.
        const size_t split = line.find("  ");
        if (split != std::string::npos) hashes[line.substr(split + 2)] = line.substr(0, split);
    }
    return hashes;
}

using GoldenContainerTest = NimbrelHost;

TEST_F(GoldenContainerTest, MountsAndEveryFileReadsBackAsItWasWritten) {
    const std::string container = WorkPath("golden.kvx");
    const ProgramResult unpacked =
        RunProgram({"sh", "-c", "gzip -dc \"$0\" > \"$1\"", std::string(kFixtures) + "/golden.kvx.gz", container});
    ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.err;
    const std::map<std::string, std::string> expected = ReadManifest(std::string(kFixtures) + "/golden.sha512");
    // A missing or unreadable manifest reads as an empty map, and this check stops it from passing
    // quietly.
    ASSERT_GE(expected.size(), 5u) << "the manifest is incomplete";

    uint16_t device = 0;
    std::string loop;
    ASSERT_NO_FATAL_FAILURE(MountVolume(container, kGoldenPassword, &device, &loop));
    const std::string folder = WorkPath("golden");
    ASSERT_NO_FATAL_FAILURE(MountExt4(loop, folder));

    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // rfind with position 0 tests for a prefix, so lost+found and everything under it is
        // skipped. Folders are never added, only files keyed by their relative path.
        if (entry.is_regular_file() && name.rfind("lost+found", 0) != 0) found[name] = Sha512Hex(entry.path());
    }
    // The map comparison fails on a missing file, an extra file, or a differing hash.
    EXPECT_EQ(found, expected);
}

}  // namespace
