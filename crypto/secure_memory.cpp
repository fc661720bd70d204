#include "crypto/secure_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

#include "crypto/secure_zero.h"

namespace {

// Freed blocks are kept for reuse by their number of pages, up to 32 pages (the
// driver's door requests are at most 64 KiB), a few of each.
constexpr size_t kMostPagesKept = 32;
constexpr size_t kBlocksKeptPerSize = 8;

size_t PageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Whole pages for bytes; 0 when that does not fit in a size_t.
size_t PagesFor(size_t bytes) {
    const size_t page = PageSize();
    if (bytes == 0) return page;
    if (bytes > SIZE_MAX - (page - 1)) return 0;
    return (bytes + page - 1) / page * page;
}

// Wiped blocks waiting for reuse. Fixed tables, so that freeing never allocates; never
// destroyed, since a block may be freed by a static object's destructor.
struct KeptBlocks {
    std::mutex lock;
    void* blocks[kMostPagesKept + 1][kBlocksKeptPerSize] = {};  // by page count; guarded by lock
    size_t counts[kMostPagesKept + 1] = {};                     // guarded by lock
};

KeptBlocks& Kept() {
    static KeptBlocks* kept = new KeptBlocks;
    return *kept;
}

void* MapSecurePages(size_t length) {
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    // Refusing the block because one of these fails would leave the key in ordinary
    // memory instead, so each is as much as the system grants.
    madvise(block, length, MADV_DONTDUMP);
    madvise(block, length, MADV_WIPEONFORK);
    mlock(block, length);
    return block;
}

}  // namespace

void* SecureAllocate(size_t bytes) {
    const size_t length = PagesFor(bytes);
    if (length == 0) return nullptr;
    const size_t pages = length / PageSize();
    if (pages <= kMostPagesKept) {
        KeptBlocks& kept = Kept();
        std::lock_guard guard(kept.lock);
        if (kept.counts[pages] > 0) return kept.blocks[pages][--kept.counts[pages]];  // wiped when freed
    }
    return MapSecurePages(length);
}

void SecureFree(void* block, size_t bytes) {
    if (block == nullptr) return;
    const size_t length = PagesFor(bytes);
    // The whole block, not only the bytes asked for: a kept block must be all zeros.
    SecureZero(block, length);
    const size_t pages = length / PageSize();
    if (pages <= kMostPagesKept) {
        KeptBlocks& kept = Kept();
        std::lock_guard guard(kept.lock);
        if (kept.counts[pages] < kBlocksKeptPerSize) {
            kept.blocks[pages][kept.counts[pages]++] = block;
            return;
        }
    }
    munmap(block, length);
}
