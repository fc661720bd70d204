// The socket door: handles opened from user mode. Each connection to the socket is one
// open handle of one device; the connection's thread is the caller's thread for the
// driver's dispatch routines, and the peer's credentials are the caller's identity.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/ntstatus.h"

// Who is on the other end of a connection.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    uid_t loginUid = static_cast<uid_t>(-1);  // its audit login uid when it connected; -1 for none
};

// One open handle, as the door sees it. Closing it (destruction) is IRP_MJ_CLOSE.
class DoorHandle {
public:
    virtual ~DoorHandle() = default;
    // Input and output may be the same room; output is at most outputLength bytes.
    virtual IO_STATUS_BLOCK DeviceIoControl(uint32_t code, const uint8_t* input, uint32_t inputLength,
                                            uint8_t* output, uint32_t outputLength) = 0;
};

class SocketDoorBackend {
public:
    virtual ~SocketDoorBackend() = default;
    // IRP_MJ_CREATE on the device named name (UTF-16). The status and Information are
    // sent back; on success *handle serves the connection.
    virtual IO_STATUS_BLOCK Open(const std::u16string& name, const PeerCredentials& peer,
                                 std::unique_ptr<DoorHandle>* handle) = 0;
};

class SocketDoor {
public:
    // Connections served at once, each by a thread of its own. One more is answered with
    // STATUS_TOO_MANY_OPENED_FILES and closed, so that a flood of connections cannot
    // exhaust the host.
    static constexpr size_t kMaxConnections = 64;

    // Listens on socketPath (mode 0600; an existing socket file there is replaced).
    // Returns 0 or a negative errno.
    static int Start(const std::string& socketPath, SocketDoorBackend& backend,
                     std::unique_ptr<SocketDoor>* door);

    // Stops listening, ends every connection (closing its handle) and removes the socket.
    ~SocketDoor();
    SocketDoor(const SocketDoor&) = delete;
    SocketDoor& operator=(const SocketDoor&) = delete;

    struct State;

private:
    explicit SocketDoor(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
