// The FUSE door's view of the driver's devices (VolumeDiskBackend) while the host stops:
// listings, queries, opens and transfers that overlap the driver's unload end with an
// error, touch no freed device (the sanitizer build shows it if they do) and never wait
// for a device thread that has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "driver/nimbrel/device_doors.h"
#include "tests/driver/driver_fixture.h"

namespace {

using VolumeDiskBackendTest = DriverTest;

TEST_F(VolumeDiskBackendTest, DoorCallsOverlappingTheUnloadEndWithAnError) {
    ASSERT_EQ(MountNew(MakeContainer("first.kvx", 64 * kTestMiB, 1)), 1);
    ASSERT_EQ(MountNew(MakeContainer("second.kvx", 64 * kTestMiB, 2)), 2);
    VolumeDiskBackend backend(u"\\Device\\Nimbrel");
    backend.SetDriver(driver_->Object());
    EXPECT_EQ(backend.ListDisks(), (std::vector<std::string>{"Disk2", "Disk1"})) << "device 0 holds no media";
    std::unique_ptr<DoorDisk> opened;
    ASSERT_EQ(backend.OpenDisk("Disk1", true, &opened), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([&] {
            std::vector<uint8_t> sector(4096);
            while (!stop) {
                backend.ListDisks();
                DoorBackend::DiskInfo info;
                backend.QueryDisk("Disk1", &info);
                std::unique_ptr<DoorDisk> disk;
                if (backend.OpenDisk("Disk2", false, &disk) == 0) disk->Read(0, sector.data(), 4096);
                opened->Write(8192, sector.data(), 4096);
                ++rounds;
            }
        });
    }
    while (rounds < 30) std::this_thread::yield();

    // The host's order at its end: the door lets go of the driver, then it unloads.
    backend.SetDriver(nullptr);
    EXPECT_TRUE(backend.ListDisks().empty());
    UnloadDriver();  // also checks that nothing of the driver is left
    stop = true;
    for (std::thread& caller : callers) caller.join();

    std::vector<uint8_t> sector(4096);
    EXPECT_EQ(opened->Read(0, sector.data(), 4096), -ENXIO);
    std::unique_ptr<DoorDisk> late;
    EXPECT_NE(backend.OpenDisk("Disk1", false, &late), 0);
}

}  // namespace
