/*
 * Opens a driver device over a Unix stream socket and carries control requests across it as door
 * frames. Open sends an open frame and the UTF-16 name, then reads one reply; only a success
 * status hands the connection to the caller. Each DeviceIoControl writes one request frame and its
 * input, then reads one reply frame and its output on that socket.
 */
#include "platform/system/device_handle.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/kernel/doors/door_wire.h"

std::string NamespaceRoot() {
    const char* root = std::getenv("TESSALINE_ROOT");
    return root != nullptr && *root != '\0' ? root : "/run/tessaline";
}

NTSTATUS DeviceHandle::Open(const std::string& root, const std::u16string& name, std::unique_ptr<DeviceHandle>* handle) {
    std::string socketPath = root + "/nimbrel.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating NUL, hence >=.
    if (socketPath.size() >= sizeof(address.sun_path)) return STATUS_OBJECT_NAME_INVALID;
    if (name.size() * 2 > kDoorMaxNameBytes) return STATUS_OBJECT_NAME_INVALID;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return NtStatusFromErrno(errno);
    // Owned from here on, so every early return below closes the socket.
    std::unique_ptr<DeviceHandle> opened(new DeviceHandle(fd));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // No socket, or nobody listening on it: the driver is not running.
        return errno == ENOENT || errno == ECONNREFUSED ? STATUS_OBJECT_NAME_NOT_FOUND : NtStatusFromErrno(errno);
    }
    // NameLength is in bytes: two per UTF-16 unit.
    DoorOpenFrame open{kDoorMagic, static_cast<uint32_t>(name.size() * 2)};
    DoorReplyFrame reply;
    const bool sent = DoorWriteExactly(fd, &open, sizeof(open)) && DoorWriteExactly(fd, name.data(), open.NameLength);
    // A door that refuses the connection answers at once and closes: its answer can
    // still be read when sending failed.
    if (!DoorReadExactly(fd, &reply, sizeof(reply)) || (!sent && NT_SUCCESS(reply.Status))) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // A failure status is returned and *handle is left untouched.
    if (!NT_SUCCESS(reply.Status)) return reply.Status;
    *handle = std::move(opened);
    return reply.Status;
}

DeviceHandle::~DeviceHandle() { close(fd_); }

IO_STATUS_BLOCK DeviceHandle::DeviceIoControl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                                              uint32_t outputLength, uint32_t* returned) {
    if (returned != nullptr) *returned = 0;
    // Checked before anything is sent, so an oversized request puts nothing on the socket.
    if (inputLength > kDoorMaxInput || outputLength > kDoorMaxOutput) return {STATUS_INVALID_PARAMETER, 0};
    DoorRequestFrame request{code, inputLength, outputLength};
    DoorReplyFrame reply;
    // A reply announcing more output than the caller's buffer holds is treated as a lost
    // connection, like any short read or write.
    if (!DoorWriteExactly(fd_, &request, sizeof(request)) || !DoorWriteExactly(fd_, input, inputLength) ||
        !DoorReadExactly(fd_, &reply, sizeof(reply)) || reply.OutputLength > outputLength ||
        !DoorReadExactly(fd_, output, reply.OutputLength)) {
        return {STATUS_NO_SUCH_DEVICE, 0};
    }
    if (returned != nullptr) *returned = reply.OutputLength;
    return {reply.Status, reply.Information};
}
