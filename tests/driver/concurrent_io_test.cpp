// Many reads and writes of one volume in flight at once: whatever runs beside the
// device's thread, each request sees the volume as the requests queued before it left it.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "formats/layout.h"
#include "tests/driver/driver_fixture.h"

namespace {

using ConcurrentIoTest = DriverTest;

// One request sent without waiting, with what it should find or leave.
struct InFlight {
    bool write = false;
    int64_t offset = 0;
    std::vector<uint8_t> buffer;    // a write's bytes, or where a read lands
    std::vector<uint8_t> expected;  // a read: the volume as the requests before it left it
    std::vector<bool> known;        // a read: per sector, whether expected holds it (below)
    NTSTATUS status = STATUS_PENDING;
    uint64_t information = 0;
};

// Sends a batch of requests in order without waiting for any, then waits for all.
void SendBatch(PFILE_OBJECT file, std::vector<InFlight>& batch) {
    std::mutex lock;
    std::condition_variable allDone;
    size_t pending = batch.size();
    for (InFlight& request : batch) {
        kernel::IrpPtr irp = kernel::BuildReadWriteIrp(request.write ? IRP_MJ_WRITE : IRP_MJ_READ,
                                                       file->DeviceObject, request.buffer.data(),
                                                       static_cast<ULONG>(request.buffer.size()), request.offset, file);
        ASSERT_TRUE(irp);
        kernel::SendIrpAsync(file->DeviceObject, std::move(irp), [&, target = &request](kernel::IrpPtr done) {
            std::lock_guard guard(lock);
            target->status = done->IoStatus.Status;
            target->information = done->IoStatus.Information;
            if (--pending == 0) allDone.notify_all();
        });
    }
    std::unique_lock guard(lock);
    allDone.wait(guard, [&] { return pending == 0; });
}

TEST_F(ConcurrentIoTest, OverlappingRequestsInFlightSeeTheOrderTheyWereQueuedIn) {
    const TestContainer container = MakeContainer("a.kvx", 2 * kTestGiB);
    ASSERT_EQ(container.chunkSize, 1);
    const uint16_t device = MountNew(container);
    ASSERT_NE(device, 0);
    auto file = Open(DiskName(device));
    ASSERT_TRUE(file);

    // Four chunks: the second written before, the others allocated by the writes below
    // while reads of the allocated ones are in flight. Requests cross chunk boundaries.
    const int64_t base = 8 * kTestMiB;
    const size_t regionBytes = 4 * kTestMiB;
    // A chunk's sectors that no write has reached since it was allocated hold no data of
    // their own (whatever decrypting the file's zeros gives): the model does not know them.
    std::vector<uint8_t> model(regionBytes, 0);
    std::vector<bool> known(regionBytes / 512, true);
    std::vector<bool> allocated(regionBytes / kTestMiB, false);
    auto modelWrite = [&](size_t at, const std::vector<uint8_t>& bytes) {
        for (size_t chunk = at / kTestMiB; chunk <= (at + bytes.size() - 1) / kTestMiB; ++chunk) {
            if (allocated[chunk]) continue;
            allocated[chunk] = true;
            std::fill(known.begin() + static_cast<std::ptrdiff_t>(chunk * kTestMiB / 512),
                      known.begin() + static_cast<std::ptrdiff_t>((chunk + 1) * kTestMiB / 512), false);
        }
        std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<std::ptrdiff_t>(at));
        std::fill(known.begin() + static_cast<std::ptrdiff_t>(at / 512),
                  known.begin() + static_cast<std::ptrdiff_t>((at + bytes.size()) / 512), true);
    };
    auto sameWhereKnown = [](const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected,
                             const std::vector<bool>& knownSectors) {
        for (size_t sector = 0; sector < knownSectors.size(); ++sector) {
            if (knownSectors[sector] && !std::equal(got.begin() + static_cast<std::ptrdiff_t>(sector * 512),
                                                    got.begin() + static_cast<std::ptrdiff_t>((sector + 1) * 512),
                                                    expected.begin() + static_cast<std::ptrdiff_t>(sector * 512))) {
                return false;
            }
        }
        return true;
    };
    const std::vector<uint8_t> first = Pattern(kTestMiB, 1);
    ASSERT_STATUS(STATUS_SUCCESS, Write(device, base + static_cast<int64_t>(kTestMiB), first));
    modelWrite(kTestMiB, first);

    std::mt19937 random(17);
    uint32_t seed = 100;
    for (int round = 0; round < 40; ++round) {
        std::vector<InFlight> batch(48);
        for (InFlight& request : batch) {
            // 2 KiB to 128 KiB: the device's thread carries out small transfers itself when
            // nothing waits behind them, and hands the others to its workers.
            const size_t length = (1 + random() % 64) * 2048;
            // Half the requests crowd into a small window, so that they overlap often.
            const size_t window = random() % 2 ? 256 * 1024 : regionBytes;
            const size_t windowStart = (random() % ((regionBytes - window) / 4096 + 1)) * 4096;
            const size_t at = windowStart + (random() % ((window - length) / 512 + 1)) * 512;
            request.write = random() % 2;
            request.offset = base + static_cast<int64_t>(at);
            if (request.write) {
                request.buffer = Pattern(length, seed++);
                modelWrite(at, request.buffer);
            } else {
                request.buffer.assign(length, 0xEE);
                request.expected.assign(model.begin() + static_cast<std::ptrdiff_t>(at),
                                        model.begin() + static_cast<std::ptrdiff_t>(at + length));
                request.known.assign(known.begin() + static_cast<std::ptrdiff_t>(at / 512),
                                     known.begin() + static_cast<std::ptrdiff_t>((at + length) / 512));
            }
        }
        SendBatch(file.get(), batch);
        for (size_t i = 0; i < batch.size(); ++i) {
            const InFlight& request = batch[i];
            SCOPED_TRACE(testing::Message() << "round " << round << ", request " << i << (request.write ? " (write)" : " (read)")
                                            << " at " << request.offset - base << ", " << request.buffer.size() << " bytes");
            ASSERT_STATUS(STATUS_SUCCESS, request.status);
            ASSERT_EQ(request.information, request.buffer.size());
            if (!request.write) {
                ASSERT_TRUE(sameWhereKnown(request.buffer, request.expected, request.known))
                    << "read bytes of another moment";
            }
        }
    }

    // The container holds what the model holds, also after a new mount.
    ASSERT_STATUS(STATUS_SUCCESS, Unmount(device));
    ASSERT_STATUS(STATUS_SUCCESS, Mount(device, container));
    std::vector<uint8_t> readBack(regionBytes);
    ASSERT_STATUS(STATUS_SUCCESS, Read(device, base, readBack));
    EXPECT_TRUE(sameWhereKnown(readBack, model, known));
    // The writes allocated exactly the three missing chunks.
    EXPECT_EQ(std::filesystem::file_size(container.path), kContainerHeaderSize + 4 * kTestMiB);
}

}  // namespace
