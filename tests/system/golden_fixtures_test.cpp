// The golden containers and encrypted-device images (tests/fixtures), made once by an
// earlier build: today's driver mounts them and every file in their volumes reads back
// as it was written then, so neither format can change unnoticed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "crypto/sha512.h"
#include "tests/app_volume/partitioned_loop_disk.h"
#include "tests/app_volume/scoped_environment.h"
#include "tests/system/child_process.h"
#include "tests/system/nimbrel_host_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFixtures = TESSALINE_SOURCE_DIR "/tests/fixtures";
constexpr uint64_t kMiB = 1024 * 1024;

std::string Sha512Hex(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    SHA512_CONTEXT context;
    Sha512Init(&context);
    char buffer[65536];
    while (file.read(buffer, sizeof(buffer)) || file.gcount() > 0) {
        Sha512Update(buffer, static_cast<size_t>(file.gcount()), &context);
    }
    uint8_t digest[64];
    Sha512Final(digest, &context);
    std::string hex;
    for (const uint8_t byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        hex += pair;
    }
    return hex;
}

// The manifest's lines "<hash>  <path>", as sha512sum writes them.
std::map<std::string, std::string> ReadManifest(const std::string& name) {
    const std::string path = std::string(kFixtures) + "/" + name;
    std::map<std::string, std::string> hashes;
    std::ifstream manifest(path);
    std::string line;
    while (std::getline(manifest, line)) {
        const size_t split = line.find("  ");
        if (split != std::string::npos) hashes[line.substr(split + 2)] = line.substr(0, split);
    }
    return hashes;
}

// The regular files below folder (the file systems' own folders aside) and their hashes.
std::map<std::string, std::string> HashesOfFilesIn(const std::string& folder) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_regular_file() && !name.starts_with("lost+found")) {
            found[name] = Sha512Hex(entry.path());
        }
    }
    return found;
}

// Unpacks a fixture to path.
void Unpack(const std::string& name, const std::string& path) {
    const ProgramResult unpacked =
        RunProgram({"sh", "-c", "gzip -dc \"$0\" > \"$1\"", std::string(kFixtures) + "/" + name, path});
    ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.err;
}

using GoldenFixturesTest = NimbrelHostFixture;

TEST_F(GoldenFixturesTest, ContainerMountsAndEveryFileReadsBackAsItWasWritten) {
    const std::map<std::string, std::string> expected = ReadManifest("golden.sha512");
    ASSERT_GE(expected.size(), 5u) << "the manifest is incomplete";
    const std::string container = WorkPath("golden.kvx");
    ASSERT_NO_FATAL_FAILURE(Unpack("golden.kvx.gz", container));

    uint16_t device = 0;
    std::string loop;
    ASSERT_NO_FATAL_FAILURE(MountVolume(container, "golden-container", &device, &loop));
    const std::string folder = WorkPath("golden");
    ASSERT_NO_FATAL_FAILURE(MountExt4(loop, folder));
    EXPECT_EQ(HashesOfFilesIn(folder), expected);
}

// The strong container (AES-256-XTS, its key in an Argon2id slot), loaded the way a user
// loads a container: its hint shown, the password opening its slot, its file system
// mounted on the access path.
TEST_F(GoldenFixturesTest, StrongContainerMountsAndEveryFileReadsBackAsItWasWritten) {
    const std::map<std::string, std::string> expected = ReadManifest("golden-strong.sha512");
    ASSERT_GE(expected.size(), 5u) << "the manifest is incomplete";
    // The same files as the compatible kind's fixture: only the encryption differs.
    EXPECT_EQ(expected, ReadManifest("golden.sha512"));
    const std::string container = WorkPath("golden-strong.kvx");
    ASSERT_NO_FATAL_FAILURE(Unpack("golden-strong.kvx.gz", container));

    const NamespaceRootOverride root(this->root());
    const std::string folder = WorkPath("golden-strong");
    const ProgramResult mounted = RunProgram(
        {TESSALINE_CLI_PATH, "mount", container, "--access-path", folder, "--password-stdin"}, "golden-strong-container\n");
    ASSERT_EQ(mounted.exitStatus, 0) << mounted.err;
    EXPECT_NE(mounted.err.find("坚固"), std::string::npos) << "the hint: " << mounted.err;
    EXPECT_EQ(HashesOfFilesIn(folder), expected);
    const ProgramResult unmounted = RunProgram({TESSALINE_CLI_PATH, "unmount", folder});
    EXPECT_EQ(unmounted.exitStatus, 0) << unmounted.err;
}

// A device image goes back on a 16 MiB partition of a loop disk, as it was made, and is
// mounted the way a user mounts an encrypted partition.
struct DeviceFixture {
    const char* image;
    const char* manifest;
    const char* password;
    const char* hint;
};

class GoldenDeviceTest : public NimbrelHostFixture, public testing::WithParamInterface<DeviceFixture> {};

TEST_P(GoldenDeviceTest, DeviceImageMountsAndEveryFileReadsBackAsItWasWritten) {
    for (const char* program : {"sfdisk", "losetup", "ntfs-3g"}) {
        if (FindProgram(program).empty()) GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it)";
    }
    const DeviceFixture& fixture = GetParam();
    const std::map<std::string, std::string> expected = ReadManifest(fixture.manifest);
    ASSERT_GE(expected.size(), 5u) << "the manifest is incomplete";
    const std::string partitionImage = WorkPath("golden-device.img");
    ASSERT_NO_FATAL_FAILURE(Unpack(fixture.image, partitionImage));
    ASSERT_EQ(fs::file_size(partitionImage), 16 * kMiB);
    PartitionedLoopDisk disk;
    ASSERT_NO_FATAL_FAILURE(disk.Attach(WorkPath("disk.img"), 20 * kMiB, {{1, 1 * kMiB, 16 * kMiB, false}},
                                        [&](std::fstream& image) {
                                            std::ifstream partition(partitionImage, std::ios::binary);
                                            image.seekp(static_cast<std::streamoff>(kMiB));
                                            image << partition.rdbuf();
                                        }));

    const NamespaceRootOverride root(this->root());
    const ScopedEnvironment noImplicitLetters("TESSALINE_IMPLICIT_LETTERS", "0");
    const ProgramResult mounted = RunProgram(
        {TESSALINE_CLI_PATH, "mount-device", disk.PartitionDevice(1), "--letter", "K", "--password-stdin"},
        std::string(fixture.password) + "\n");
    ASSERT_EQ(mounted.exitStatus, 0) << mounted.err;
    EXPECT_NE(mounted.err.find(fixture.hint), std::string::npos) << "the hint: " << mounted.err;
    EXPECT_EQ(HashesOfFilesIn(this->root() + "/drives/K"), expected);
    const ProgramResult unmounted = RunProgram({TESSALINE_CLI_PATH, "unmount", "k:"});
    EXPECT_EQ(unmounted.exitStatus, 0) << unmounted.err;
}

// The compatible kind's image, and a strong one (AES-256-XTS, its key in an Argon2id slot).
INSTANTIATE_TEST_SUITE_P(
    Kinds, GoldenDeviceTest,
    testing::Values(DeviceFixture{"golden-device.img.gz", "golden-device.sha512", "golden-device", "金色设备"},
                    DeviceFixture{"golden-strong-device.img.gz", "golden-strong-device.sha512", "golden-strong-device",
                                  "坚固设备"}),
    [](const testing::TestParamInfo<DeviceFixture>& info) { return info.index == 0 ? "Compatible" : "Strong"; });

}  // namespace
