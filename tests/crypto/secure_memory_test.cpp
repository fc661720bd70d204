/*
 * Checks SecureBuffer and MakeSecure against what the kernel reports. FactsOf scans
 * /proc/self/smaps for the mapping holding an address and returns its VmFlags and Locked size. The
 * tests require blocks that are page-aligned and zeroed, marked to stay out of core dumps, wiped
 * in forked children and, under root, locked. They also check that reused blocks come back zeroed
 * and that a move leaves one owner.
 */
#include "crypto/secure_memory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// AddressSanitizer turns mlock into a no-op that succeeds, so locking is seen only
// without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLockingObservable = false;
#else
constexpr bool kLockingObservable = true;
#endif

// What /proc/self/smaps says of the mapping that holds address: its VmFlags and its
// Locked size in kB.
struct MappingFacts {
    // Becomes true once any line of the matching mapping has been read.
    bool found = false;
    std::string flags;
    // Stays −1 if the mapping has no Locked line.
    long lockedKb = -1;
};

MappingFacts FactsOf(const void* address) {
    const auto target = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    MappingFacts facts;
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t start = 0;
        uintptr_t end = 0;
        char dash = 0;
        std::istringstream header(line);
        // A mapping's first line: "start-end perms offset dev inode [path]".
        if (header >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
            // Each header decides whether the field lines that follow belong to the target
            // mapping.
            inside = target >= start && target < end;
            continue;
        }
        if (!inside) continue;
        facts.found = true;
        // std::stol skips the spaces after "Locked:" and stops before " kB".
        if (line.rfind("Locked:", 0) == 0) facts.lockedKb = std::stol(line.substr(7));
        if (line.rfind("VmFlags:", 0) == 0) {
            // The text after "VmFlags:" already starts with a space; adding one at the end puts
            // spaces around every flag. VmFlags is taken as the last line read for the mapping.
            facts.flags = line.substr(8) + " ";
            return facts;
        }
    }
    return facts;
}

// Matching with a space on each side finds whole two-letter flags only, the first and last
// included.
bool HasFlag(const MappingFacts& facts, const char* flag) {
    return facts.flags.find(std::string(" ") + flag + " ") != std::string::npos;
}

TEST(SecureMemory, BlocksAreZeroedUndumpableWipedOnForkAndLockedForRoot) {
    // The sizes run from below a page to above 17 pages at 4 KiB, so both small and multi-page
    // blocks are checked.
    for (const size_t size : {size_t{1}, size_t{32}, size_t{4096}, size_t{70000}}) {
        SCOPED_TRACE(size);
        SecureBuffer buffer(size);
        ASSERT_FALSE(buffer.empty());
        EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + size, [](std::byte b) { return b == std::byte{0}; }));
        // The block must start on a page boundary, as the page-wide flags checked below need.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)), 0u);

        const MappingFacts facts = FactsOf(buffer.data());
        ASSERT_TRUE(facts.found);
        EXPECT_TRUE(HasFlag(facts, "dd")) << "left out of core dumps: " << facts.flags;
        EXPECT_TRUE(HasFlag(facts, "wf")) << "zeros in a forked child: " << facts.flags;
        if (geteuid() == 0 && kLockingObservable) {
            EXPECT_TRUE(HasFlag(facts, "lo")) << "locked in memory: " << facts.flags;
            EXPECT_GT(facts.lockedKb, 0);
        }
    }
}

TEST(SecureMemory, FreedBlocksComeBackWipedWhenReused) {
    // Every block of one size is freed with a pattern in it and taken again: whichever
    // block comes back, kept or new, holds zeros only.
    constexpr size_t kSize = 3000;
    for (int round = 0; round < 20; ++round) {
        // The buffer is destroyed at the end of each round, after the pattern is written, so the
        // next round's block may be the one just freed.
        SecureBuffer buffer(kSize);
        ASSERT_FALSE(buffer.empty());
        ASSERT_TRUE(std::all_of(buffer.data(), buffer.data() + kSize, [](std::byte b) { return b == std::byte{0}; }))
            << "round " << round;
        std::memset(buffer.data(), 0xA5, kSize);
    }
}

TEST(SecureMemory, ForkedChildSeesZerosWhereTheKeyWas) {
    const SecurePointer<uint64_t> key = MakeSecure<uint64_t>();
    ASSERT_TRUE(key);
    *key = 0x1122334455667788;
    // The key is written before the fork, so a child that reads zeros shows the wipe happened in
    // the child's copy.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit skips atexit handlers and stdio flushing, so the child does not run the test
    // framework's own exit work.
    if (child == 0) _exit(*key == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw the key";
    EXPECT_EQ(*key, 0x1122334455667788u) << "the parent keeps it";
}

TEST(SecureMemory, MovedBufferHasOneOwner) {
    SecureBuffer first(64);
    std::byte* block = first.data();
    // The move must hand over the very same block rather than a copy, and leave the source empty
    // with size 0.
    SecureBuffer second = std::move(first);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(first.size(), 0u);
    EXPECT_EQ(second.data(), block);
    EXPECT_EQ(second.size(), 64u);
}

}  // namespace
