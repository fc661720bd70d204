// Where the engine gets its temporary memory: one buffer of the request's length
// per request, and an 8192-byte scratch copy of the chunk map when it allocates
// chunks. Behind an interface so tests can make any allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>

class BufferAllocator {
public:
    virtual ~BufferAllocator() = default;

    // A buffer of at least length bytes, or nullptr when there is no memory.
    virtual void* Allocate(size_t length) = 0;
    // Gives back a buffer from Allocate; length is the one it was allocated with.
    virtual void Free(void* buffer, size_t length) = 0;
};

// One buffer from an allocator, given back when the scope ends.
class ScopedBuffer {
public:
    ScopedBuffer(BufferAllocator& allocator, size_t length)
        : allocator_(allocator),
          length_(length),
          data_(static_cast<uint8_t*>(allocator.Allocate(length))) {}
    ~ScopedBuffer() {
        if (data_ != nullptr) allocator_.Free(data_, length_);
    }
    ScopedBuffer(const ScopedBuffer&) = delete;
    ScopedBuffer& operator=(const ScopedBuffer&) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    uint8_t* data() const { return data_; }

private:
    BufferAllocator& allocator_;
    size_t length_;
    uint8_t* data_;
};
