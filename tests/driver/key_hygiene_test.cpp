// No key bytes are left in memory given back to the heap, on any way a mount request
// ends. This test program replaces the global allocator with one that looks into every
// block freed through it for a marker key before giving it back: a request buffer that
// is freed without being wiped is counted.
#include <malloc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "formats/control_codes.h"
#include "formats/text_field.h"
#include "platform/kernel/doors/door_wire.h"
#include "platform/kernel/doors/socket_door.h"
#include "tests/driver/driver_fixture.h"

namespace {

// The key every request of this test carries; no other memory holds these bytes.
constexpr char kMarkerKey[33] = "MARKER-KEY/aZ7qP3w9!x2Lm8Rt5Vb0c";
std::atomic<int> blocksFreedWithTheKey{0};

void RecordIfItHoldsTheKey(void* block) {
    if (block == nullptr) return;
    const size_t size = malloc_usable_size(block);
    if (memmem(block, size, kMarkerKey, 16) != nullptr) ++blocksFreedWithTheKey;
}

}  // namespace

// The recording allocator: plain malloc and free, with a look at every freed block.
void* operator new(size_t size) {
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void operator delete(void* block) noexcept {
    RecordIfItHoldsTheKey(block);
    std::free(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, size_t) noexcept { operator delete(block); }
void operator delete[](void* block, size_t) noexcept { operator delete(block); }

namespace {

class KeyHygieneTest : public DriverTest {
protected:
    MOUNT_REQUEST MarkedRequest(uint16_t device, const TestContainer& container) {
        MOUNT_REQUEST request = MountRequestFor(device, container);
        std::memcpy(request.Volume.Key, kMarkerKey, sizeof(request.Volume.Key));
        return request;
    }
};

TEST_F(KeyHygieneTest, TheRecorderSeesAKeyFreedWithoutWiping) {
    blocksFreedWithTheKey = 0;
    delete[] std::strcpy(new char[64], kMarkerKey);
    EXPECT_EQ(blocksFreedWithTheKey, 1);
}

TEST_F(KeyHygieneTest, RefusedAndServedMountsLeaveNoKeyInFreedMemory) {
    const TestContainer container = MakeContainer("a.kvx");
    const uint16_t device = Allocate(false);
    const uint16_t mounted = Allocate(true);
    ASSERT_STATUS(STATUS_SUCCESS, Mount(MarkedRequest(mounted, container)));

    const struct {
        const char* what;
        NTSTATUS expected;
        MOUNT_REQUEST request;
        size_t length;
    } cases[] = {
        // Refused by the dispatcher, before any thread sees the request.
        {"a device that is mounted", STATUS_INVALID_DEVICE_REQUEST, MarkedRequest(mounted, container),
         sizeof(MOUNT_REQUEST)},
        {"no such device", STATUS_NO_SUCH_DEVICE, MarkedRequest(999, container), sizeof(MOUNT_REQUEST)},
        {"one byte short", STATUS_INVALID_PARAMETER, MarkedRequest(device, container), sizeof(MOUNT_REQUEST) - 1},
        // Refused by the device's thread.
        {"the control device", STATUS_INVALID_DEVICE_REQUEST, MarkedRequest(0, container), sizeof(MOUNT_REQUEST)},
        {"a size of 513 bytes",
         STATUS_INVALID_BUFFER_SIZE,
         [&] {
             MOUNT_REQUEST request = MarkedRequest(device, container);
             request.Volume.VolumeSize = 513;
             return request;
         }(),
         sizeof(MOUNT_REQUEST)},
        {"a container that does not exist",
         STATUS_OBJECT_NAME_NOT_FOUND,
         [&] {
             MOUNT_REQUEST request = MarkedRequest(device, container);
             StoreTextField(request.Volume.BackingPath, u"\\??\\/nonexistent/a.kvx");
             return request;
         }(),
         sizeof(MOUNT_REQUEST)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        blocksFreedWithTheKey = 0;
        const ControlResult result =
            ControlDevice0(IOCTL_VDISK_MOUNT, std::span(reinterpret_cast<const uint8_t*>(&c.request), c.length), 0);
        EXPECT_STATUS(c.expected, result.status);
        EXPECT_EQ(blocksFreedWithTheKey, 0);
    }

    // A served mount, then its unmount: the device's copy and its key schedules go too.
    const TestContainer other = MakeContainer("b.kvx");
    blocksFreedWithTheKey = 0;
    ASSERT_STATUS(STATUS_SUCCESS, Mount(MarkedRequest(device, other)));
    ASSERT_STATUS(STATUS_SUCCESS, Unmount(device));
    ASSERT_STATUS(STATUS_SUCCESS, Unmount(mounted));
    EXPECT_EQ(blocksFreedWithTheKey, 0);
}

// The socket door's request room, on the two ways a request can end: answered, and cut
// off half-way through its input.
class RefusingHandle final : public DoorHandle {
public:
    IO_STATUS_BLOCK DeviceIoControl(uint32_t, const uint8_t*, uint32_t, uint8_t*, uint32_t) override {
        return {STATUS_INVALID_DEVICE_REQUEST, 0};
    }
};

class RefusingBackend final : public SocketDoorBackend {
public:
    IO_STATUS_BLOCK Open(const std::u16string&, const PeerCredentials&, std::unique_ptr<DoorHandle>* handle) override {
        *handle = std::make_unique<RefusingHandle>();
        return {STATUS_SUCCESS, 0};
    }
};

int ConnectAndOpen(const std::string& socketPath) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return -1;
    const std::u16string name = u"\\\\.\\NimbrelA";
    const DoorOpenFrame open{kDoorMagic, static_cast<uint32_t>(name.size() * 2)};
    DoorReplyFrame reply{};
    if (!DoorWriteExactly(fd, &open, sizeof(open)) || !DoorWriteExactly(fd, name.data(), open.NameLength) ||
        !DoorReadExactly(fd, &reply, sizeof(reply))) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(SocketDoorKeyHygieneTest, RequestRoomHoldsNoKeyOnceTheRequestEnds) {
    const std::filesystem::path directory = std::filesystem::temp_directory_path() / ("door-keys-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    const std::string socketPath = (directory / "door.sock").string();
    RefusingBackend backend;
    {
        std::unique_ptr<SocketDoor> door;
        ASSERT_EQ(SocketDoor::Start(socketPath, backend, &door), 0);
        MOUNT_REQUEST request{};
        std::memcpy(request.Volume.Key, kMarkerKey, sizeof(request.Volume.Key));
        const DoorRequestFrame frame{IOCTL_VDISK_MOUNT, sizeof(request), 0};

        blocksFreedWithTheKey = 0;
        const int answered = ConnectAndOpen(socketPath);
        ASSERT_GE(answered, 0);
        DoorReplyFrame reply{};
        ASSERT_TRUE(DoorWriteExactly(answered, &frame, sizeof(frame)));
        ASSERT_TRUE(DoorWriteExactly(answered, &request, sizeof(request)));
        ASSERT_TRUE(DoorReadExactly(answered, &reply, sizeof(reply)));
        EXPECT_EQ(reply.Status, STATUS_INVALID_DEVICE_REQUEST);

        // Cut off after the key: the door gives up on the request and the connection.
        const int cut = ConnectAndOpen(socketPath);
        ASSERT_GE(cut, 0);
        ASSERT_TRUE(DoorWriteExactly(cut, &frame, sizeof(frame)));
        ASSERT_TRUE(DoorWriteExactly(cut, &request, offsetof(MOUNT_REQUEST, Volume.BackingPath)));
        // The door closes its end once it has given up: then its room is gone.
        for (const int fd : {answered, cut}) {
            shutdown(fd, SHUT_WR);
            char byte;
            EXPECT_FALSE(DoorReadExactly(fd, &byte, 1));
            close(fd);
        }
    }
    EXPECT_EQ(blocksFreedWithTheKey, 0);
    std::filesystem::remove_all(directory);
}

}  // namespace
