// Stress of a container served by the driver host: fio writing and verifying straight on
// the volume's block device and through a file system on it, and random file operations
// checked against a model of what the folder must hold, each across remounts of the
// volume, so that what is checked is what the container kept.
//
// The short form (seconds) runs with the other tests. By hand, the long form:
//   TESSALINE_STRESS=long ctest --test-dir build -R stress_tests --output-on-failure
// TESSALINE_STRESS_SEED=N repeats a run of the file operations.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/system/nimbrel_host_fixture.h"

namespace {

constexpr const char* kPassword = "stress of the host";

struct Scale {
    uint64_t volumeMiB;
    uint64_t fioMiB;     // per fio job
    int operations;      // random file operations
    int remountEvery;    // operations between two remounts
};

Scale ChosenScale() {
    const char* form = std::getenv("TESSALINE_STRESS");
    if (form != nullptr && std::string(form) == "long") return {4096, 1024, 100000, 5000};
    return {160, 24, 1500, 500};
}

class StressTest : public NimbrelHostFixture {
protected:
    void SetUp() override {
        NimbrelHostFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(StartHost());
        container_ = WorkPath("stress.kvx");
        ASSERT_NO_FATAL_FAILURE(MakeContainer(container_, scale_.volumeMiB * kSystemMiB, kPassword));
        ASSERT_NO_FATAL_FAILURE(MountVolume(container_, kPassword, &device_, &loop_));
    }

    // The volume unmounted and mounted again from its container (the file system too when
    // one is mounted on folder).
    void Remount(const std::string& folder = "") {
        if (!folder.empty()) {
            ASSERT_NO_FATAL_FAILURE(UnmountFileSystem(folder));
        }
        ASSERT_NO_FATAL_FAILURE(UnmountVolume(device_));
        ASSERT_NO_FATAL_FAILURE(MountVolume(container_, kPassword, &device_, &loop_));
        if (!folder.empty()) {
            ASSERT_NO_FATAL_FAILURE(MountExt4(loop_, folder));
        }
    }

    // fio writes and verifies (or, verifyOnly, verifies what the same job wrote before).
    void Fio(const std::string& name, const std::vector<std::string>& target, bool verifyOnly) {
        std::vector<std::string> argv = {"fio", "--name=" + name, "--ioengine=psync", "--rw=randwrite",
                                         "--bsrange=512-256k", "--size=" + std::to_string(scale_.fioMiB) + "M",
                                         "--verify=crc32c", "--verify_fatal=1", "--do_verify=1",
                                         "--randseed=11", "--output-format=terse"};
        argv.insert(argv.end(), target.begin(), target.end());
        if (verifyOnly) argv.push_back("--verify_only");
        const ProgramResult run = RunProgram(argv, "", std::chrono::seconds(3600));
        EXPECT_EQ(run.exitStatus, 0) << name << (verifyOnly ? " (verify only)" : "") << "\n" << run.out << run.err;
    }

    Scale scale_ = ChosenScale();
    std::string container_;
    uint16_t device_ = 0;
    std::string loop_;
};

TEST_F(StressTest, FioVerifiesOnTheBlockDeviceAndThroughAFileSystemAcrossRemounts) {
    if (FindProgram("fio").empty()) GTEST_SKIP() << "fio is not installed";
    // The block device itself, direct I/O of every sector-multiple size.
    const std::vector<std::string> raw = {"--filename=" + loop_, "--direct=1"};
    ASSERT_NO_FATAL_FAILURE(Fio("raw", raw, false));
    ASSERT_NO_FATAL_FAILURE(Remount());
    ASSERT_NO_FATAL_FAILURE(Fio("raw", {"--filename=" + loop_, "--direct=1"}, true));

    // ext4 on the volume: two jobs, buffered, each file synced before its verify.
    ASSERT_NO_FATAL_FAILURE(MakeExt4(loop_));
    const std::string folder = WorkPath("fs");
    ASSERT_NO_FATAL_FAILURE(MountExt4(loop_, folder));
    const std::vector<std::string> files = {"--directory=" + folder, "--numjobs=2", "--fsync_on_close=1"};
    ASSERT_NO_FATAL_FAILURE(Fio("files", files, false));
    ASSERT_NO_FATAL_FAILURE(Remount(folder));
    ASSERT_NO_FATAL_FAILURE(Fio("files", files, true));
    ASSERT_NO_FATAL_FAILURE(UnmountFileSystem(folder));
}

// What the folder must hold: files by relative path and their bytes, and folders.
struct FolderModel {
    std::map<std::string, std::string> files;
    std::set<std::string> folders = {""};
};

std::string ReadWholeFile(const std::string& path) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<cannot open>";
    char buffer[65536];
    for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) > 0;) bytes.append(buffer, static_cast<size_t>(got));
    close(fd);
    return bytes;
}

// Every file and folder under root, as the model lists them ("lost+found" aside).
void ListTree(const std::string& root, const std::string& relative, FolderModel* found) {
    DIR* directory = opendir((root + "/" + relative).c_str());
    ASSERT_NE(directory, nullptr) << relative;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || (relative.empty() && name == "lost+found")) continue;
        const std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat status {};
        ASSERT_EQ(lstat((root + "/" + path).c_str(), &status), 0) << path;
        if (S_ISDIR(status.st_mode)) {
            found->folders.insert(path);
            ListTree(root, path, found);
        } else {
            found->files[path] = ReadWholeFile(root + "/" + path);
        }
    }
    closedir(directory);
}

void ExpectTreeIs(const std::string& root, const FolderModel& model) {
    FolderModel found;
    ASSERT_NO_FATAL_FAILURE(ListTree(root, "", &found));
    EXPECT_EQ(found.folders, model.folders);
    ASSERT_EQ(found.files.size(), model.files.size());
    for (const auto& [path, bytes] : model.files) {
        const auto there = found.files.find(path);
        ASSERT_NE(there, found.files.end()) << path << " is missing";
        EXPECT_TRUE(there->second == bytes) << path << ": " << there->second.size() << " bytes, expected "
                                            << bytes.size();
    }
}

// Random operations of a program working in the folder, each applied to the folder and
// to the model alike.
class FileTorture {
public:
    FileTorture(std::string root, uint32_t seed) : root_(std::move(root)), random_(seed) {}

    void Step(FolderModel& model) {
        switch (Pick(8)) {
            case 0:
            case 1:
                return WriteAt(model);
            case 2:
                return Truncate(model);
            case 3:
                return Rename(model);
            case 4:
                return Remove(model);
            case 5:
                return MakeFolder(model);
            case 6:
                return RemoveFolder(model);
            default:
                return ReadBack(model);
        }
    }

private:
    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }
    std::string Full(const std::string& path) const { return root_ + "/" + path; }
    template <typename Container>
    std::string AnyOf(const Container& items) {
        auto it = items.begin();
        std::advance(it, Pick(static_cast<uint32_t>(items.size())));
        if constexpr (std::is_same_v<Container, std::set<std::string>>) {
            return *it;
        } else {
            return it->first;
        }
    }
    std::string NewFilePath(const FolderModel& model) {
        const std::string folder = AnyOf(model.folders);
        return (folder.empty() ? "" : folder + "/") + "f" + std::to_string(Pick(40));
    }

    // Writes a run of bytes at an offset of a new or existing file, extending it.
    void WriteAt(FolderModel& model) {
        const std::string path = !model.files.empty() && Pick(2) ? AnyOf(model.files) : NewFilePath(model);
        if (model.folders.count(path)) return;
        std::string& bytes = model.files[path];
        const size_t offset = Pick(static_cast<uint32_t>(bytes.size() + 1 + Pick(8192)));
        std::string run(1 + Pick(Pick(4) == 0 ? 300000 : 5000), '\0');
        for (char& c : run) c = static_cast<char>(random_());
        const int fd = open(Full(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(pwrite(fd, run.data(), run.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(run.size()));
        close(fd);
        if (bytes.size() < offset + run.size()) bytes.resize(offset + run.size(), '\0');
        bytes.replace(offset, run.size(), run);
    }

    void Truncate(FolderModel& model) {
        if (model.files.empty()) return;
        const std::string path = AnyOf(model.files);
        std::string& bytes = model.files[path];
        const size_t length = Pick(static_cast<uint32_t>(bytes.size() * 2 + 2));
        ASSERT_EQ(truncate(Full(path).c_str(), static_cast<off_t>(length)), 0) << path;
        bytes.resize(length, '\0');
    }

    // Moves a file to another name, replacing a file there.
    void Rename(FolderModel& model) {
        if (model.files.empty()) return;
        const std::string from = AnyOf(model.files);
        const std::string to = NewFilePath(model);
        if (model.folders.count(to) || to == from) return;
        ASSERT_EQ(rename(Full(from).c_str(), Full(to).c_str()), 0) << from << " -> " << to;
        std::string bytes = std::move(model.files[from]);
        model.files.erase(from);
        model.files[to] = std::move(bytes);
    }

    void Remove(FolderModel& model) {
        if (model.files.empty()) return;
        const std::string path = AnyOf(model.files);
        ASSERT_EQ(unlink(Full(path).c_str()), 0) << path;
        model.files.erase(path);
    }

    void MakeFolder(FolderModel& model) {
        const std::string parent = AnyOf(model.folders);
        if (std::count(parent.begin(), parent.end(), '/') >= 3) return;
        const std::string path = (parent.empty() ? "" : parent + "/") + "d" + std::to_string(Pick(6));
        if (model.folders.count(path) || model.files.count(path)) return;
        ASSERT_EQ(mkdir(Full(path).c_str(), 0755), 0) << path;
        model.folders.insert(path);
    }

    // Removes an empty folder.
    void RemoveFolder(FolderModel& model) {
        const std::string path = AnyOf(model.folders);
        if (path.empty()) return;
        const std::string prefix = path + "/";
        for (const auto& [file, bytes] : model.files) {
            if (file.compare(0, prefix.size(), prefix) == 0) return;
        }
        for (const std::string& folder : model.folders) {
            if (folder.compare(0, prefix.size(), prefix) == 0) return;
        }
        ASSERT_EQ(rmdir(Full(path).c_str()), 0) << path;
        model.folders.erase(path);
    }

    void ReadBack(FolderModel& model) {
        if (model.files.empty()) return;
        const std::string path = AnyOf(model.files);
        EXPECT_TRUE(ReadWholeFile(Full(path)) == model.files[path]) << path;
    }

    std::string root_;
    std::mt19937 random_;
};

TEST_F(StressTest, RandomFileOperationsMatchAModelAcrossRemounts) {
    ASSERT_NO_FATAL_FAILURE(MakeExt4(loop_));
    const std::string folder = WorkPath("fs");
    ASSERT_NO_FATAL_FAILURE(MountExt4(loop_, folder));
    const char* seedText = std::getenv("TESSALINE_STRESS_SEED");
    const uint32_t seed = seedText != nullptr ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10))
                                              : std::random_device()();
    SCOPED_TRACE("TESSALINE_STRESS_SEED=" + std::to_string(seed));

    FolderModel model;
    FileTorture torture(folder, seed);
    for (int done = 1; done <= scale_.operations && !HasFailure(); ++done) {
        ASSERT_NO_FATAL_FAILURE(torture.Step(model));
        if (done % scale_.remountEvery == 0) {
            ASSERT_NO_FATAL_FAILURE(Remount(folder));
            ASSERT_NO_FATAL_FAILURE(ExpectTreeIs(folder, model)) << "after " << done << " operations";
        }
    }
    ASSERT_NO_FATAL_FAILURE(UnmountFileSystem(folder));
}

}  // namespace
