// Memory for key material (passwords, data keys, expanded AES keys, requests that carry
// them) that is never written out: locked in RAM so it is never swapped, left out of
// core dumps, seen as zeros by a child made with fork, and wiped before it is given back.
//
// Blocks are whole pages of their own. A freed block is wiped and kept for reuse (a few
// of each size), so buffers made for every request cost no system call once warm.
// Locking is best effort: without the right to lock more memory (RLIMIT_MEMLOCK for an
// ordinary user) a block is still undumpable and wiped, only not kept out of swap.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

// A zeroed block of at least bytes bytes (1 for 0), page-aligned; null when memory is short.
void* SecureAllocate(size_t bytes);
// Wipes and gives back a block of SecureAllocate(bytes); null is ignored.
void SecureFree(void* block, size_t bytes);

// An owned buffer of secure memory; its bytes are zero when it is made.
class SecureBuffer {
public:
    SecureBuffer() = default;
    // Check the result with empty(): null when memory is short (and size 0).
    explicit SecureBuffer(size_t size) : data_(static_cast<std::byte*>(SecureAllocate(size))) {
        size_ = data_ != nullptr ? size : 0;
    }
    ~SecureBuffer() { SecureFree(data_, size_); }
    SecureBuffer(SecureBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    SecureBuffer& operator=(SecureBuffer&& other) noexcept {
        if (this != &other) {
            SecureFree(data_, size_);
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;

    std::byte* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return data_ == nullptr; }

private:
    std::byte* data_ = nullptr;
    size_t size_ = 0;
};

// Owning pointers for plain records that hold key material.
template <typename T>
struct SecureDelete {
    static_assert(std::is_trivially_destructible_v<T>, "only plain records live in secure memory");
    void operator()(T* object) const { SecureFree(object, sizeof(T)); }
};

template <typename T>
using SecurePointer = std::unique_ptr<T, SecureDelete<T>>;

// A zero-initialised record in secure memory; null when memory is short.
template <typename T>
SecurePointer<T> MakeSecure() {
    void* block = SecureAllocate(sizeof(T));
    return SecurePointer<T>(block != nullptr ? new (block) T{} : nullptr);
}
