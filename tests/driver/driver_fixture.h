// What the driver's tests share: a kernel session on a private temporary root with the
// Nimbrel driver loaded, requests sent to its devices by name as a caller from user mode
// sends them (open, request, close), containers made as the program makes them, and the
// check, after the driver has unloaded, that it left nothing behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "formats/mount_request.h"
#include "platform/kernel/kernel.h"
#include "tests/driver/fake_mount_manager.h"

struct StatusValue {
    NTSTATUS value;
    bool operator==(const StatusValue&) const = default;
};
inline void PrintTo(const StatusValue& status, std::ostream* out) { *out << NtStatusName(status.value); }
#define EXPECT_STATUS(expected, actual) EXPECT_EQ(StatusValue{expected}, StatusValue{actual})
#define ASSERT_STATUS(expected, actual) ASSERT_EQ(StatusValue{expected}, StatusValue{actual})

inline constexpr uint64_t kTestMiB = 1024 * 1024;
inline constexpr uint64_t kTestGiB = 1024 * kTestMiB;

struct ControlResult {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    uint64_t information = 0;
    std::vector<uint8_t> output;  // what came back to the caller's output buffer
};

// A container file made as the program makes it, and what a mount request needs of it.
struct TestContainer {
    std::filesystem::path path;
    uint64_t volumeSize = 0;
    uint8_t chunkSize = 0;
    uint8_t key[32] = {};
};

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the stand-in mount manager before the driver (tests that look at what the
    // driver asks of it).
    virtual bool WithMountManager() const { return false; }

    // Unloads the driver and checks it left no device, link, directory or open file.
    void UnloadDriver();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path scratch() const { return directory_ / "files"; }

    // One open of the named device, closed when the reference goes.
    kernel::ObjectRef<FILE_OBJECT> Open(std::u16string_view name, IO_STATUS_BLOCK* ioStatus = nullptr);
    // A device-control request on a fresh open of the named device.
    ControlResult Control(std::u16string_view deviceName, ULONG code, std::span<const uint8_t> input,
                          ULONG outputLength);
    // A private request through the control device "\??\NimbrelA".
    ControlResult ControlDevice0(ULONG code, std::span<const uint8_t> input, ULONG outputLength);
    template <typename T>
    static std::span<const uint8_t> BytesOf(const T& value) {
        return {reinterpret_cast<const uint8_t*>(&value), sizeof(T)};
    }

    // Reads or writes buffer at offset of volume device n; returns the status, and the
    // byte count in *information.
    NTSTATUS Read(uint16_t device, int64_t offset, std::span<uint8_t> buffer, uint64_t* information = nullptr);
    NTSTATUS Write(uint16_t device, int64_t offset, std::span<const uint8_t> buffer, uint64_t* information = nullptr);

    uint16_t Allocate(bool readOnly);  // the number, 0 on failure
    uint16_t DeviceCount();            // 0 on failure
    NTSTATUS Unmount(uint16_t device);
    ControlResult Query(uint16_t device);

    // A container of volumeSize bytes (the chunk size the program would choose) in the
    // scratch directory, with a key made from seed.
    TestContainer MakeContainer(const std::string& name, uint64_t volumeSize = 2 * kTestGiB, uint8_t seed = 1);
    MOUNT_REQUEST MountRequestFor(uint16_t device, const TestContainer& container);
    NTSTATUS Mount(const MOUNT_REQUEST& request);
    NTSTATUS Mount(uint16_t device, const TestContainer& container) {
        return Mount(MountRequestFor(device, container));
    }
    // Allocates a writable device and mounts the container on it; the device, or 0.
    uint16_t MountNew(const TestContainer& container);

    // The same for a strong volume: the request above of the kind strong, whose Key holds
    // masterKey's first half and KeyTail its second.
    STRONG_MOUNT_REQUEST StrongMountRequestFor(uint16_t device, const TestContainer& container,
                                               std::span<const uint8_t, 64> masterKey);
    uint16_t MountNewStrong(const TestContainer& container, std::span<const uint8_t, 64> masterKey);
    // A mount request of any length and content, as a caller may send it.
    NTSTATUS MountBytes(std::span<const uint8_t> request);

    std::unique_ptr<kernel::LoadedDriver> driver_;

private:
    std::filesystem::path directory_;
    std::filesystem::path root_;
    std::unique_ptr<kernel::KernelSession> session_;
    std::unique_ptr<FakeMountManager> mountManager_;

protected:
    FakeMountManager* mountManager() const { return mountManager_.get(); }
};

// The same, with the stand-in mount manager loaded before the driver.
class DriverWithMountManagerTest : public DriverTest {
protected:
    bool WithMountManager() const override { return true; }
};

// The device names of volume device n.
std::u16string DiskName(uint16_t device);
// The name ZwCreateFile (and a mount request) takes for a Linux path.
std::u16string NtPathOf(const std::filesystem::path& path);
// How many descriptors of this process are open on the file.
int OpenDescriptorsTo(const std::filesystem::path& path);
// Bytes of a file at an offset, and bytes written there (expectations fail when the file
// cannot be read or written whole).
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path, uint64_t offset, size_t length);
void WriteFileBytes(const std::filesystem::path& path, uint64_t offset, const void* bytes, size_t length);
// Deterministic bytes that differ from block to block.
std::vector<uint8_t> Pattern(size_t length, uint32_t seed);
bool RunningAsRoot();
