// The socket door serves at most kMaxConnections connections at once; one more is told
// so and closed, and a place that frees up is taken by the next connection.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/doors/door_wire.h"
#include "platform/kernel/doors/socket_door.h"
#include "platform/posix/unique_fd.h"

namespace {

class NullHandle final : public DoorHandle {
public:
    IO_STATUS_BLOCK DeviceIoControl(uint32_t, const uint8_t*, uint32_t, uint8_t*, uint32_t) override {
        return {STATUS_SUCCESS, 0};
    }
};

class OpenEverything final : public SocketDoorBackend {
public:
    IO_STATUS_BLOCK Open(const std::u16string&, const PeerCredentials&, std::unique_ptr<DoorHandle>* handle) override {
        *handle = std::make_unique<NullHandle>();
        return {STATUS_SUCCESS, 0};
    }
};

// Connects and opens a device; the status of the open, and the connection in *fd.
NTSTATUS Connect(const std::string& socketPath, UniqueFd* fd) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    UniqueFd connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connection.get() < 0 || connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    const std::u16string name = u"\\\\.\\NimbrelA";
    const DoorOpenFrame open{kDoorMagic, static_cast<uint32_t>(name.size() * 2)};
    DoorReplyFrame reply{};
    DoorWriteExactly(connection.get(), &open, sizeof(open));
    DoorWriteExactly(connection.get(), name.data(), open.NameLength);
    if (!DoorReadExactly(connection.get(), &reply, sizeof(reply))) return STATUS_UNSUCCESSFUL;
    *fd = std::move(connection);
    return reply.Status;
}

TEST(SocketDoorTest, ConnectionsBeyondTheLimitAreRefusedWithAnAnswer) {
    std::string folder = (std::filesystem::temp_directory_path() / "tess-door-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string socketPath = folder + "/door.sock";
    OpenEverything backend;
    std::unique_ptr<SocketDoor> door;
    ASSERT_EQ(SocketDoor::Start(socketPath, backend, &door), 0);

    std::vector<UniqueFd> served(SocketDoor::kMaxConnections);
    for (UniqueFd& connection : served) ASSERT_EQ(Connect(socketPath, &connection), STATUS_SUCCESS);
    UniqueFd refused;
    EXPECT_EQ(Connect(socketPath, &refused), STATUS_TOO_MANY_OPENED_FILES);
    char byte;
    EXPECT_LE(recv(refused.get(), &byte, 1, 0), 0) << "the refused connection is closed";

    // One ends; its place is free once the door has seen it go.
    served.pop_back();
    NTSTATUS next = STATUS_UNSUCCESSFUL;
    for (int attempt = 0; attempt < 3000 && next != STATUS_SUCCESS; ++attempt) {
        UniqueFd connection;
        next = Connect(socketPath, &connection);
        if (next == STATUS_SUCCESS) served.push_back(std::move(connection));
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(next, STATUS_SUCCESS);

    door.reset();  // ends every connection
    std::filesystem::remove_all(folder);
}

}  // namespace
