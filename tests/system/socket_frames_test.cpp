// The driver host's socket against clients that break the wire rules or send requests
// the driver refuses: a bad frame ends only its own connection, a refused request is
// answered with its status, and the host keeps serving.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "formats/control_codes.h"
#include "formats/mount_request.h"
#include "platform/kernel/control_codes.h"
#include "platform/kernel/doors/door_wire.h"
#include "tests/system/nimbrel_host_fixture.h"

namespace {

constexpr const char* kPassword = "frames";
// Control device name in UTF-16: twelve units, so its open frame announces 24 name bytes.
constexpr char16_t kControlDevice[] = u"\\\\.\\NimbrelA";
// Bound for WaitForClose: a host that keeps a bad connection open longer fails the case.
constexpr auto kCloseLimit = std::chrono::seconds(5);

// A client that speaks the socket's wire format by hand.
class RawConnection {
public:
    explicit RawConnection(const std::string& socketPath) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies the terminating zero too, so the address is read as a NUL-terminated path.
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        // False when either socket creation or connect fails; an open fd_ is still closed by the
        // destructor.
        connected_ = fd_ >= 0 &&
                     connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawConnection() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }

    bool Send(const void* data, size_t length) {
        // MSG_NOSIGNAL turns a send to a connection the host has closed into an error instead of
        // SIGPIPE; a short send counts as failure.
        return send(fd_, data, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
    }
    template <typename Frame>
    bool SendFrame(const Frame& frame) {
        return Send(&frame, sizeof(frame));
    }
    // Half-closes: the host reads end of stream while this side can still receive.
    void EndSending() { shutdown(fd_, SHUT_WR); }

    // Reads until the host closes the connection or the time is up. True when it
    // closed; *received holds whatever came before.
    bool WaitForClose(std::string* received) {
        // One deadline for the whole wait rather than per read, so a host that trickles bytes
        // cannot stretch it.
        const auto deadline = std::chrono::steady_clock::now() + kCloseLimit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd watched{fd_, POLLIN, 0};
            // A timeout and a poll error both count as not closed.
            if (left.count() <= 0 || poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[256];
            const ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
            // A return of 0 is end of stream and a negative one an error such as a reset; both
            // count as closed.
            if (got <= 0) {
                return true;  // end of stream, or reset
            }
            received->append(buffer, static_cast<size_t>(got));
        }
    }

    bool ReceiveExactly(void* data, size_t length) {
        auto* bytes = static_cast<uint8_t*>(data);
        while (length > 0) {
            pollfd watched{fd_, POLLIN, 0};
            // Five seconds per wait, so the total can exceed that when data arrives in pieces.
            if (poll(&watched, 1, 5000) <= 0) {
                return false;
            }
            const ssize_t got = recv(fd_, bytes, length, 0);
            // A close before all bytes arrive is failure, not a partial result.
            if (got <= 0) {
                return false;
            }
            bytes += got;
            length -= static_cast<size_t>(got);
        }
        return true;
    }

    // A well-formed open of the control device; its status.
    NTSTATUS OpenControlDevice() {
        const std::u16string name = kControlDevice;
        // Magic, then the name's byte count, two per UTF-16 unit.
        const DoorOpenFrame open{kDoorMagic, static_cast<uint32_t>(name.size() * 2)};
        DoorReplyFrame reply{};
        // The name follows the frame with no terminator; the host answers with one reply frame
        // whose Status is returned.
        if (!SendFrame(open) || !Send(name.data(), open.NameLength) ||
            !ReceiveExactly(&reply, sizeof(reply))) {
            return STATUS_UNSUCCESSFUL;
        }
        return reply.Status;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class SocketFramesTest : public NimbrelHostFixture {
protected:
    // The host's socket lies in the fixture's root folder.
    std::string SocketPath() const { return root() + "/nimbrel.sock"; }
};

TEST_F(SocketFramesTest, MalformedFramesEndOnlyTheirOwnConnection) {
    struct Case {
        const char* name;
        bool openFirst;  // the bad frame follows a well-formed open
        std::function<void(RawConnection&)> send;
    };
    const std::u16string device = kControlDevice;
    const uint32_t nameBytes = static_cast<uint32_t>(device.size() * 2);
    const Case cases[] = {
        {"truncated open frame", false,
         [](RawConnection& c) {
             // Four bytes of magic and nothing more; EndSending lets the host see the frame end
             // short instead of waiting for the rest.
             c.Send(&kDoorMagic, 4);
             c.EndSending();
         }},
        {"wrong magic", false,
         [&](RawConnection& c) {
             c.SendFrame(DoorOpenFrame{0x4C424E31, nameBytes});  // "1NBL": byte order swapped
             c.Send(device.data(), nameBytes);
         }},
        {"oversized name length", false,
         [](RawConnection& c) { c.SendFrame(DoorOpenFrame{kDoorMagic, 0xFFFFFFF0}); }},
        {"name length one past the limit", false,
         [](RawConnection& c) { c.SendFrame(DoorOpenFrame{kDoorMagic, kDoorMaxNameBytes + 2}); }},
        {"odd name length", false,
         [](RawConnection& c) {
             // Three bytes cannot be whole UTF-16 units.
             c.SendFrame(DoorOpenFrame{kDoorMagic, 3});
             c.Send("abc", 3);
         }},
        {"name shorter than announced", false,
         [&](RawConnection& c) {
             c.SendFrame(DoorOpenFrame{kDoorMagic, nameBytes});
             // Two bytes fewer than announced, then end of stream.
             c.Send(device.data(), nameBytes - 2);
             c.EndSending();
         }},
        {"oversized input length", true,
         [](RawConnection& c) {
             // One past kDoorMaxInput, refused from the frame alone before any input is sent.
             c.SendFrame(DoorRequestFrame{IOCTL_VDISK_DEVICE_COUNT, kDoorMaxInput + 1, 2});
         }},
        {"oversized output room", true,
         [](RawConnection& c) {
             // One past kDoorMaxOutput, with no input at all.
             c.SendFrame(DoorRequestFrame{IOCTL_VDISK_DEVICE_COUNT, 0, kDoorMaxOutput + 1});
         }},
        {"truncated request frame", true,
         [](RawConnection& c) {
             const DoorRequestFrame request{IOCTL_VDISK_DEVICE_COUNT, 0, 2};
             // Six bytes of the request frame, then end of stream.
             c.Send(&request, 6);
             c.EndSending();
         }},
        {"input shorter than announced", true,
         [](RawConnection& c) {
             // Announces 100 input bytes, sends 10, then ends.
             c.SendFrame(DoorRequestFrame{IOCTL_VDISK_UNMOUNT, 100, 0});
             c.Send("0123456789", 10);
             c.EndSending();
         }},
    };
    // A connection that behaves, open all along: the bad ones must not take it down.
    RawConnection bystander(SocketPath());
    ASSERT_TRUE(bystander.connected());
    ASSERT_EQ(bystander.OpenControlDevice(), STATUS_SUCCESS);

    for (const Case& c : cases) {
        // A fresh connection per case, since the host is expected to close each one.
        RawConnection connection(SocketPath());
        ASSERT_TRUE(connection.connected()) << c.name;
        if (c.openFirst) {
            // Cases that test request frames first need a completed open on their connection.
            ASSERT_EQ(connection.OpenControlDevice(), STATUS_SUCCESS) << c.name;
        }
        c.send(connection);
        std::string received;
        EXPECT_TRUE(connection.WaitForClose(&received)) << c.name << ": the host kept the connection";
        // Nothing may come back: a bad frame gets no status reply, unlike the refused requests of
        // the next test.
        EXPECT_EQ(received.size(), 0u) << c.name << ": the host answered a bad frame";
        // Checked after every case, so the host is seen still serving after each bad connection.
        EXPECT_GE(DeviceCount(), 1) << c.name << ": the host stopped serving";
    }

    uint16_t count = 0;
    DoorReplyFrame reply{};
    // Sent on the connection opened before all the bad ones, which shows that connection survived
    // them.
    ASSERT_TRUE(bystander.SendFrame(DoorRequestFrame{IOCTL_VDISK_DEVICE_COUNT, 0, 2}));
    ASSERT_TRUE(bystander.ReceiveExactly(&reply, sizeof(reply)));
    EXPECT_EQ(reply.Status, STATUS_SUCCESS);
    // A reply frame comes first, then OutputLength bytes of output, here the 2-byte device count.
    ASSERT_EQ(reply.OutputLength, 2u);
    ASSERT_TRUE(bystander.ReceiveExactly(&count, sizeof(count)));
    // Nothing was allocated in this test, so the count is 1; one allocation makes it 2 in the next
    // test.
    EXPECT_EQ(count, 1);
}

TEST_F(SocketFramesTest, RefusedRequestsAreAnsweredAndTheConnectionGoesOn) {
    std::unique_ptr<DeviceHandle> missing;
    // A name with a letter no device has is refused at open.
    EXPECT_EQ(DeviceHandle::Open(root(), u"\\\\.\\NimbrelQ", &missing), STATUS_OBJECT_NAME_NOT_FOUND);

    std::unique_ptr<DeviceHandle> control = OpenControl();
    ASSERT_TRUE(control);
    const uint16_t writable = 0;
    uint16_t device = 0;
    // Two bytes of input, writable = 0; the new device's number comes back in the 2-byte output.
    ASSERT_EQ(control->DeviceIoControl(IOCTL_VDISK_ALLOCATE_DEVICE, &writable, 2, &device, 2).Status,
              STATUS_SUCCESS);
    // Device 0 is the control device, so the first allocation gets 1.
    ASSERT_EQ(device, 1);

    // sizeof(MOUNT_REQUEST) minus one, 1073 bytes, with a valid device number in its first two
    // bytes, so only the length is wrong.
    std::vector<uint8_t> mountRequest(sizeof(MOUNT_REQUEST) - 1, 0);  // one byte short
    std::memcpy(mountRequest.data(), &device, sizeof(device));
    const uint16_t noDevice = 999;
    const uint16_t control0 = 0;
    struct Case {
        const char* name;
        uint32_t code;
        std::vector<uint8_t> input;
        uint32_t outputRoom;
        NTSTATUS expected;
    };
    // The two bytes of a uint16_t in memory order, as the host reads a device number.
    const auto bytesOf = [](const uint16_t& value) {
        return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&value),
                                    reinterpret_cast<const uint8_t*>(&value) + 2);
    };
    const Case cases[] = {
        // The control device never has media: codes it does not know fall there.
        {"unknown code on the control device", 0x00229FFC, {}, 16, STATUS_NO_MEDIA_IN_DEVICE},
        {"mount request of 1073 bytes", IOCTL_VDISK_MOUNT, mountRequest, 0, STATUS_INVALID_PARAMETER},
        {"mount request of 1 byte", IOCTL_VDISK_MOUNT, {1}, 0, STATUS_INVALID_PARAMETER},
        {"unmount of 1 byte", IOCTL_VDISK_UNMOUNT, {1}, 0, STATUS_INVALID_PARAMETER},
        {"unmount without media", IOCTL_VDISK_UNMOUNT, bytesOf(device), 0, STATUS_NO_MEDIA},
        {"query of the control device", IOCTL_VDISK_QUERY_VOLUME, bytesOf(control0), 1072, STATUS_NO_MEDIA},
        {"query of no device", IOCTL_VDISK_QUERY_VOLUME, bytesOf(noDevice), 1072, STATUS_NO_SUCH_DEVICE},
        {"allocation without input", IOCTL_VDISK_ALLOCATE_DEVICE, {}, 2, STATUS_INVALID_PARAMETER},
        {"count without output room", IOCTL_VDISK_DEVICE_COUNT, {}, 1, STATUS_INVALID_PARAMETER},
    };
    // Each refused request must come back with its status on this same connection and report no
    // bytes returned.
    for (const Case& c : cases) {
        std::vector<uint8_t> output(c.outputRoom);
        // Preset to 99 so the check below proves the host wrote 0.
        uint32_t returned = 99;
        const IO_STATUS_BLOCK result = control->DeviceIoControl(
            c.code, c.input.data(), static_cast<uint32_t>(c.input.size()), output.data(),
            c.outputRoom, &returned);
        // Compared by name so a failure prints readable statuses.
        EXPECT_EQ(NtStatusName(result.Status), std::string(NtStatusName(c.expected))) << c.name;
        EXPECT_EQ(returned, 0u) << c.name;
    }
    // The same connection still serves, and so does a new one.
    uint16_t count = 0;
    // The connection still answers after nine refusals.
    EXPECT_EQ(control->DeviceIoControl(IOCTL_VDISK_DEVICE_COUNT, nullptr, 0, &count, 2).Status,
              STATUS_SUCCESS);
    // The control device plus the one allocated above.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(DeviceCount(), 2);
}

TEST_F(SocketFramesTest, MountedVolumeDeviceAnswersItsOwnCodesAndRefusesUnknownOnes) {
    const std::string container = WorkPath("frames.kvx");
    // 16 MiB, which GET_LENGTH_INFO must report in bytes.
    constexpr uint64_t kVolumeSize = 16 * kSystemMiB;
    ASSERT_NO_FATAL_FAILURE(MakeContainer(container, kVolumeSize, kPassword));
    uint16_t device = 0;
    ASSERT_EQ(MountContainer(container, kPassword, &device), STATUS_SUCCESS);
    {
        // The mount manager's link names the volume device: \\.\NimbrelB for device 1.
        std::u16string name = u"\\\\.\\Nimbrel";
        name += static_cast<char16_t>(u'A' + device);
        std::unique_ptr<DeviceHandle> volume;
        ASSERT_EQ(DeviceHandle::Open(root(), name, &volume), STATUS_SUCCESS);
        int64_t length = 0;
        uint32_t returned = 0;
        // A disk code the volume device answers: the volume's length, eight bytes of it.
        const IO_STATUS_BLOCK answered = volume->DeviceIoControl(
            IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length), &returned);
        EXPECT_EQ(answered.Status, STATUS_SUCCESS);
        EXPECT_EQ(returned, sizeof(length));
        EXPECT_EQ(length, static_cast<int64_t>(kVolumeSize));
        uint8_t room[16];
        // The same code the control device answered with STATUS_NO_MEDIA_IN_DEVICE gets
        // STATUS_INVALID_DEVICE_REQUEST from a device with media.
        EXPECT_EQ(volume->DeviceIoControl(0x00229FFC, nullptr, 0, room, sizeof(room)).Status,
                  STATUS_INVALID_DEVICE_REQUEST);
    }
    // A second mount on the mounted device is refused and the volume stays.
    const MOUNT_REQUEST second = ContainerMountRequest(device, container, kPassword);
    // Same device, container and password as the live mount; refused because the device already
    // has a volume.
    EXPECT_EQ(NtStatusName(SendMountRequest(second)), std::string("STATUS_INVALID_DEVICE_REQUEST"));
    OPEN_VOLUME_INFORMATION volume{};
    // The query afterwards shows the first mount still served at its size.
    ASSERT_EQ(QueryVolume(device, &volume), STATUS_SUCCESS);
    const int64_t servedSize = volume.VolumeSize;  // a packed field: copied, not referenced
    EXPECT_EQ(servedSize, static_cast<int64_t>(kVolumeSize));
    const uint8_t zeroKey[32] = {};
    EXPECT_EQ(std::memcmp(volume.Key, zeroKey, sizeof(zeroKey)), 0) << "the query gave the key away";
    ASSERT_NO_FATAL_FAILURE(UnmountVolume(device));
}

}  // namespace
