// A buffer allocator for tests: fails a chosen allocation, and counts what is
// outstanding so a test can see every buffer given back on every way out.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <optional>

#include "driver/engine/buffer_allocator.h"

class FailingBufferAllocator final : public BufferAllocator {
public:
    // The allocation that many calls from now fails (0: the next one).
    void FailAllocation(size_t callsFromNow) { failAt_ = calls_ + callsFromNow; }
    void FailNothing() { failAt_.reset(); }

    void* Allocate(size_t length) override {
        const size_t call = calls_++;
        if (failAt_ && *failAt_ == call) {
            failAt_.reset();
            return nullptr;
        }
        ++outstanding_;
        return std::aligned_alloc(4096, (length + 4095) / 4096 * 4096);
    }
    void Free(void* buffer, size_t) override {
        --outstanding_;
        std::free(buffer);
    }

    size_t Outstanding() const { return outstanding_; }

private:
    size_t calls_ = 0;
    size_t outstanding_ = 0;
    std::optional<size_t> failAt_;
};
