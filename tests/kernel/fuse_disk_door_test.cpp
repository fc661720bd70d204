// The FUSE door over a disk in memory, mounted in a mount namespace of the test's own
// (root only). The door answers a request from whichever thread completes its transfer,
// so the kernel may release a file while that thread is still on its way out of the
// combiner: opening, writing from several threads and closing at once, round after
// round, must neither lose a write nor touch a released disk (the sanitizer build sees
// the latter). The disk makes its transfers either in the calling thread or, as a volume
// device does, on a thread of its own. Every case runs through each way the door
// receives requests: /dev/fuse, io_uring (the fuse module's enable_uring switched on for
// the door's start) and the fall back to /dev/fuse when rings are wanted but the kernel
// does not offer them (enable_uring switched off).
#include "platform/kernel/doors/fuse_disk_door.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/kernel/fuse_ring_parameter.h"

namespace {

constexpr uint64_t kDiskSize = 4 * 1024 * 1024;
constexpr uint32_t kBlock = 4096;

class MemoryDisk final : public DoorDisk {
public:
    MemoryDisk(std::vector<uint8_t>& bytes, std::mutex& lock, bool completesElsewhere)
        : bytes_(bytes), lock_(lock) {
        if (completesElsewhere) completer_ = std::thread([this] { Complete(); });
    }
    ~MemoryDisk() override {
        if (!completer_.joinable()) return;
        {
            std::lock_guard guard(queueLock_);
            ending_ = true;
        }
        queued_.notify_one();
        completer_.join();
    }

    uint64_t Size() const override { return kDiskSize; }
    int Read(uint64_t offset, void* buffer, uint32_t length) override {
        std::lock_guard guard(lock_);
        std::memcpy(buffer, bytes_.data() + offset, length);
        return 0;
    }
    int Write(uint64_t offset, const void* buffer, uint32_t length) override {
        // A short pause lets the other writers queue up and join this transfer.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard guard(lock_);
        std::memcpy(bytes_.data() + offset, buffer, length);
        return 0;
    }
    void Start(bool write, uint64_t offset, void* buffer, uint32_t length, Done done) override {
        if (!completer_.joinable()) return DoorDisk::Start(write, offset, buffer, length, std::move(done));
        {
            std::lock_guard guard(queueLock_);
            queue_.push_back([=, this, done = std::move(done)] {
                done(write ? Write(offset, buffer, length) : Read(offset, buffer, length));
            });
        }
        queued_.notify_one();
    }

private:
    void Complete() {
        std::unique_lock guard(queueLock_);
        for (;;) {
            queued_.wait(guard, [&] { return ending_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::function<void()> next = std::move(queue_.front());
            queue_.pop_front();
            guard.unlock();
            next();
            guard.lock();
        }
    }

    std::vector<uint8_t>& bytes_;
    std::mutex& lock_;
    std::mutex queueLock_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> queue_;  // guarded by queueLock_
    bool ending_ = false;                      // guarded by queueLock_
    std::thread completer_;
};

class MemoryBackend final : public DoorBackend {
public:
    explicit MemoryBackend(bool completesElsewhere) : completesElsewhere_(completesElsewhere) {}
    std::vector<std::string> ListDisks() override { return {"disk"}; }
    bool QueryDisk(const std::string& name, DiskInfo* info) override {
        if (name != "disk") return false;
        *info = {kDiskSize, true};
        return true;
    }
    int OpenDisk(const std::string& name, bool, std::unique_ptr<DoorDisk>* disk) override {
        if (name != "disk") return -ENOENT;
        *disk = std::make_unique<MemoryDisk>(bytes_, lock_, completesElsewhere_);
        return 0;
    }
    std::vector<uint8_t> Bytes() {
        std::lock_guard guard(lock_);
        return bytes_;
    }

private:
    const bool completesElsewhere_;
    std::mutex lock_;
    std::vector<uint8_t> bytes_ = std::vector<uint8_t>(kDiskSize, 0);
};

constexpr int kWriters = 6;
constexpr int kRounds = 150;

uint64_t OffsetOf(int round, int writer) {
    return (static_cast<uint64_t>(round) * kWriters + writer) * kBlock % kDiskSize;
}
uint8_t ValueOf(int round, int writer) { return static_cast<uint8_t>(round * kWriters + writer + 1); }

// Round after round, kWriters threads each open the disk file, write one block beside the
// others' (so their writes join) and close it at once. Returns 0 or the first errno.
int WriteRounds(const std::string& path) {
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> writers;
        std::vector<int> failures(kWriters, 0);
        for (int writer = 0; writer < kWriters; ++writer) {
            writers.emplace_back([&, round, writer] {
                const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
                std::vector<uint8_t> block(kBlock, ValueOf(round, writer));
                if (fd < 0 || pwrite(fd, block.data(), kBlock, static_cast<off_t>(OffsetOf(round, writer))) != kBlock) {
                    failures[writer] = errno;
                }
                if (fd >= 0) close(fd);  // the release may reach the door at once
            });
        }
        for (std::thread& writer : writers) writer.join();
        for (int failure : failures) {
            if (failure != 0) return failure;
        }
    }
    return 0;
}

// How the door is asked to receive the kernel's requests.
enum class Way { kDevice, kRings, kFallBack };

std::string WayName(Way way) {
    switch (way) {
        case Way::kDevice:
            return "ThroughTheDevice";
        case Way::kRings:
            return "OverIoUring";
        case Way::kFallBack:
            return "RingsWantedButOff";
    }
    return "";
}

// Starts the door the way asked, with enable_uring switched for its start and put back
// right after. Reports what a way that cannot be had on this machine left out.
int StartDoor(Way way, const std::string& folder, DoorBackend& backend, std::unique_ptr<FuseDiskDoor>* door) {
    FuseRingParameter parameter;
    FuseDiskDoor::Settings settings;
    settings.rings = way == Way::kDevice ? FuseDiskDoor::Rings::kOff : FuseDiskDoor::Rings::kWhenOffered;
    std::string why;
    const bool switched = way == Way::kDevice || parameter.Set(way == Way::kRings, &why);
    const int started = FuseDiskDoor::Start(folder, backend, settings, door);
    parameter.Restore();
    if (started != 0) return started;
    const FuseDiskDoor& opened = **door;
    if (way == Way::kRings && switched) {
        EXPECT_TRUE(opened.usesRings()) << "rings were on, yet the door receives through " << opened.transport();
    } else if (way == Way::kRings) {
        std::cout << "[  NOTE    ] no rings on this machine (" << why << "): the case runs through " << opened.transport()
                  << "\n";
    }
    if (way == Way::kFallBack) {
        EXPECT_FALSE(opened.usesRings());
        if (switched) {
            EXPECT_NE(opened.transport().find("enable_uring is off"), std::string::npos) << opened.transport();
        }
    }
    if (way == Way::kDevice) {
        EXPECT_FALSE(opened.usesRings());
        EXPECT_EQ(opened.transport(), "/dev/fuse");
    }
    return 0;
}

// A folder in a mount namespace of the test's own: the door's mount is gone with the
// test, whatever happens.
bool EnterPrivateFolder(char* folder) {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mkdtemp(folder) != nullptr;
}

class FuseDiskDoorTest : public ::testing::TestWithParam<std::tuple<bool, Way>> {};

TEST_P(FuseDiskDoorTest, FilesClosedRightAfterCombinedWritesLoseNothing) {
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs root and /dev/fuse";
    const auto [completesElsewhere, way] = GetParam();
    char folder[] = "/tmp/door-test.XXXXXX";
    ASSERT_TRUE(EnterPrivateFolder(folder)) << std::strerror(errno);
    const std::string path = std::string(folder) + "/disk";

    // The writers are a process of their own, started before the door's threads: should
    // the door die, its writers' requests end with the connection instead of holding the
    // dying door in the kernel.
    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    const pid_t writers = fork();
    ASSERT_GE(writers, 0);
    if (writers == 0) {
        close(go[1]);
        char started = 0;
        if (read(go[0], &started, 1) != 1) _exit(125);
        const int failure = WriteRounds(path);
        if (failure != 0) dprintf(STDERR_FILENO, "writer: %s\n", std::strerror(failure));
        _exit(failure == 0 ? 0 : 1);
    }
    close(go[0]);

    MemoryBackend backend(completesElsewhere);
    std::unique_ptr<FuseDiskDoor> door;
    const int started = StartDoor(way, folder, backend, &door);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(write(go[1], "g", started == 0 ? 1 : 0), started == 0 ? 1 : 0);
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(writers, &status, 0), writers);
    door.reset();
    rmdir(folder);
    ASSERT_EQ(started, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writers ended with status " << status;

    std::vector<uint8_t> expected(kDiskSize, 0);
    for (int round = 0; round < kRounds; ++round) {
        for (int writer = 0; writer < kWriters; ++writer) {
            std::memset(expected.data() + OffsetOf(round, writer), ValueOf(round, writer), kBlock);
        }
    }
    EXPECT_TRUE(backend.Bytes() == expected) << "a write did not reach the disk";
}

INSTANTIATE_TEST_SUITE_P(Disks, FuseDiskDoorTest,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(Way::kDevice, Way::kRings, Way::kFallBack)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, Way>>& info) {
                             return std::string(std::get<0>(info.param) ? "CompletedOnItsOwnThread"
                                                                        : "CompletedInTheCallingThread") +
                                    "_" + WayName(std::get<1>(info.param));
                         });

class FuseDiskDoorWayTest : public ::testing::TestWithParam<Way> {};

// What a disk does with requests of every kind, as a reader of the file sees it: data
// read back as written, at most a megabyte per request, nothing unaligned, nothing past
// the end, a directory listing and the file's size.
TEST_P(FuseDiskDoorWayTest, ReadsWritesAndRefusalsAsADisk) {
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs root and /dev/fuse";
    char folder[] = "/tmp/door-test.XXXXXX";
    ASSERT_TRUE(EnterPrivateFolder(folder)) << std::strerror(errno);
    const std::string path = std::string(folder) + "/disk";
    MemoryBackend backend(true);
    std::unique_ptr<FuseDiskDoor> door;
    ASSERT_EQ(StartDoor(GetParam(), folder, backend, &door), 0);

    struct stat status{};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << std::strerror(errno);
    EXPECT_EQ(static_cast<uint64_t>(status.st_size), kDiskSize);
    EXPECT_NE(stat((std::string(folder) + "/other").c_str(), &status), 0);

    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // Page-aligned buffers, as a loop device's: the kernel splits a direct transfer at
    // page boundaries of the caller's buffer.
    constexpr size_t kLength = 1024 * 1024;
    std::unique_ptr<uint8_t, decltype(&std::free)> pattern(static_cast<uint8_t*>(std::aligned_alloc(4096, kLength)),
                                                           &std::free);
    std::unique_ptr<uint8_t, decltype(&std::free)> back(static_cast<uint8_t*>(std::aligned_alloc(4096, kLength)),
                                                        &std::free);
    ASSERT_TRUE(pattern && back);
    for (size_t i = 0; i < kLength; ++i) pattern.get()[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    EXPECT_EQ(pwrite(fd, pattern.get(), kLength, 512), static_cast<ssize_t>(kLength)) << std::strerror(errno);
    EXPECT_EQ(pread(fd, back.get(), kLength, 512), static_cast<ssize_t>(kLength)) << std::strerror(errno);
    EXPECT_EQ(std::memcmp(back.get(), pattern.get(), kLength), 0) << "the bytes read back differ from those written";

    struct Refused {
        off_t offset;
        size_t length;
        bool write;
        int error;
    };
    const Refused refusals[] = {
        {100, 4096, false, EINVAL},  // offset not a multiple of 512
        {4096, 100, false, EINVAL},  // length not a multiple of 512
        {100, 4096, true, EINVAL},
        {0, 1000, true, EINVAL},
        {static_cast<off_t>(kDiskSize) - 512, 4096, true, ENOSPC},  // past the end
    };
    for (const Refused& refused : refusals) {
        const ssize_t done = refused.write ? pwrite(fd, pattern.get(), refused.length, refused.offset)
                                           : pread(fd, back.get(), refused.length, refused.offset);
        EXPECT_EQ(done, -1) << "offset " << refused.offset << " length " << refused.length;
        EXPECT_EQ(errno, refused.error) << "offset " << refused.offset << " length " << refused.length;
    }
    // A read that runs past the end ends there.
    EXPECT_EQ(pread(fd, back.get(), 8192, static_cast<off_t>(kDiskSize) - 4096), 4096);
    close(fd);

    std::vector<uint8_t> stored = backend.Bytes();
    EXPECT_EQ(std::memcmp(stored.data() + 512, pattern.get(), kLength), 0) << "the disk does not hold the bytes";
    // Over io_uring, the reads and writes above came through the rings.
    if (door->usesRings()) {
        EXPECT_GE(door->requestsOverRings(), 4u);
    } else {
        EXPECT_EQ(door->requestsOverRings(), 0u);
    }
    door.reset();
    rmdir(folder);
}

INSTANTIATE_TEST_SUITE_P(Ways, FuseDiskDoorWayTest, ::testing::Values(Way::kDevice, Way::kRings, Way::kFallBack),
                         [](const ::testing::TestParamInfo<Way>& info) { return WayName(info.param); });

}  // namespace
