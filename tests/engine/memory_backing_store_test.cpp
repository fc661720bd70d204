// The memory store stands in for a container file in the engine tests; these
// check the file behaviour those tests rely on.
#include "driver/engine/memory_backing_store.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// At 300 KiB with bytes written at 60–130 KiB, reading the first 200 KiB must give 0xEE only there
// and zeros elsewhere. Unwritten bytes below the length read as zero, and the 0x11 prefill of the
// read buffer is fully overwritten.
TEST(MemoryBackingStoreTest, BehavesLikeSparseFile) {
    MemoryBackingStore store;
    ASSERT_EQ(store.SetLength(300 * 1024), STATUS_SUCCESS);
    std::vector<uint8_t> bytes(70 * 1024, 0xEE);
    ASSERT_EQ(store.WriteAt(60 * 1024, bytes.data(), bytes.size()).Status, STATUS_SUCCESS);

    std::vector<uint8_t> back(200 * 1024, 0x11);
    ASSERT_EQ(store.ReadAt(0, back.data(), back.size()).Status, STATUS_SUCCESS);
    for (size_t i = 0; i < back.size(); ++i) {
        const bool written = i >= 60 * 1024 && i < 130 * 1024;
        ASSERT_EQ(back[i], written ? 0xEE : 0x00) << "byte " << i;
    }

    // Shrinking forgets the tail: growing again reads zeros there.
    ASSERT_EQ(store.SetLength(64 * 1024), STATUS_SUCCESS);
    ASSERT_EQ(store.SetLength(300 * 1024), STATUS_SUCCESS);
    ASSERT_EQ(store.ReadAt(0, back.data(), back.size()).Status, STATUS_SUCCESS);
    // The write started at 60 KiB, so the last byte kept by the 64 KiB shrink still holds 0xEE,
    // while everything from 64 KiB on reads as zero.
    EXPECT_EQ(back[64 * 1024 - 1], 0xEE);
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 64 * 1024, back.end()),
              std::vector<uint8_t>(back.size() - 64 * 1024, 0));

    // A page written again after the shrink holds nothing of what it held before.
    ASSERT_EQ(store.WriteAt(100 * 1024, bytes.data(), 512).Status, STATUS_SUCCESS);
    // The 512 bytes written at 100 KiB fall 36 KiB into this 64 KiB window starting at 64 KiB, so
    // only buffer offsets 36 KiB to 36 KiB + 512 hold 0xEE.
    ASSERT_EQ(store.ReadAt(64 * 1024, back.data(), 64 * 1024).Status, STATUS_SUCCESS);
    for (size_t i = 0; i < 64 * 1024; ++i) {
        const bool written = i >= 36 * 1024 && i < 36 * 1024 + 512;
        ASSERT_EQ(back[i], written ? 0xEE : 0x00) << "byte " << 64 * 1024 + i;
    }

    // The read starts 512 bytes before the 300 KiB end but asks for 1024 bytes, and the store
    // reports STATUS_END_OF_FILE.
    EXPECT_EQ(store.ReadAt(300 * 1024 - 512, back.data(), 1024).Status, STATUS_END_OF_FILE);
}

TEST(MemoryBackingStoreTest, InjectedFaultsChangeNothingAndAreLogged) {
    MemoryBackingStore store;
    std::vector<uint8_t> bytes(4096, 0x42);
    store.FailWritesTouching(8192, 512, STATUS_IO_DEVICE_ERROR);
    store.FailNextSetLength(STATUS_DISK_FULL);

    EXPECT_EQ(store.SetLength(1 << 20), STATUS_DISK_FULL);
    EXPECT_EQ(store.Length(), 0);
    // The write covers 4608 to 8704 and so overlaps the faulted 8192–8704 range. It fails without
    // changing the length, just as the failed SetLength did.
    EXPECT_EQ(store.WriteAt(4096 + 512, bytes.data(), 4096).Status, STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(store.Length(), 0);
    EXPECT_EQ(store.WriteAt(4096, bytes.data(), 4096).Status, STATUS_SUCCESS) << "ends at 8192";
    EXPECT_EQ(store.SetLength(1 << 20), STATUS_SUCCESS) << "only the next one fails";

    // Both SetLength calls are counted, the failed one included. CountWritesOf counts only writes
    // that succeeded.
    EXPECT_EQ(store.CountCalls(MemoryBackingStore::Operation::SetLength), 2u);
    EXPECT_EQ(store.CountWritesOf(4096, 4096), 1u);
    EXPECT_EQ(store.CountWritesOf(4096 + 512, 4096), 0u) << "failed writes are not counted";
}

}  // namespace
