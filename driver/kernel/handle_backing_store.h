// The backing store of a mounted volume as the engine sees it, over the kernel file
// handle the mount opened (ZwCreateFile). Owns the handle and closes it when it goes.
#pragma once

#include "driver/engine/backing_store.h"
#include "platform/kernel/kernel.h"

class HandleBackingStore final : public BackingStore {
public:
    explicit HandleBackingStore(HANDLE handle) : handle_(handle) {}
    ~HandleBackingStore() override;
    HandleBackingStore(const HandleBackingStore&) = delete;
    HandleBackingStore& operator=(const HandleBackingStore&) = delete;

    // Fewer bytes than asked (the end of the file) is STATUS_END_OF_FILE with the count moved.
    IO_STATUS_BLOCK ReadAt(int64_t offset, void* buffer, uint32_t length) override;
    IO_STATUS_BLOCK WriteAt(int64_t offset, const void* buffer, uint32_t length) override;
    NTSTATUS SetLength(int64_t length) override;
    NTSTATUS QueryLength(int64_t* length) override;

    HANDLE Handle() const { return handle_; }

private:
    HANDLE handle_;
};
