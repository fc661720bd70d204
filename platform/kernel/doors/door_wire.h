// The wire format of the driver's socket, <root>/nimbrel.sock. One connection is one
// open handle of one device. All integers are little-endian.
//
//   client -> host, once:  DoorOpenFrame, then NameLength bytes of UTF-16LE device name
//                          ("\\.\NimbrelA")
//   host -> client:        DoorReplyFrame (Status of the open; OutputLength 0). A failed
//                          open ends the connection. A connection over the door's
//                          limit gets this reply at once, before its open frame is read.
//   then, any number of:
//   client -> host:        DoorRequestFrame, then InputLength input bytes
//   host -> client:        DoorReplyFrame, then OutputLength output bytes
//
// Closing the connection closes the handle. A frame that breaks these rules (a wrong
// magic, a length over its bound) ends the connection without a reply.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <sys/socket.h>

inline constexpr uint32_t kDoorMagic = 0x314C424E;  // "NBL1"
inline constexpr uint32_t kDoorMaxNameBytes = 512;
inline constexpr uint32_t kDoorMaxInput = 64 * 1024;
inline constexpr uint32_t kDoorMaxOutput = 64 * 1024;

#pragma pack(push, 1)
struct DoorOpenFrame {
    uint32_t Magic;
    uint32_t NameLength;  // bytes
};

struct DoorRequestFrame {
    uint32_t IoControlCode;
    uint32_t InputLength;
    uint32_t OutputLength;  // room the caller offers
};

struct DoorReplyFrame {
    int32_t Status;
    uint32_t OutputLength;  // bytes that follow
    uint64_t Information;
};
#pragma pack(pop)

static_assert(sizeof(DoorOpenFrame) == 8);
static_assert(sizeof(DoorRequestFrame) == 12);
static_assert(sizeof(DoorReplyFrame) == 16);
static_assert(offsetof(DoorReplyFrame, Information) == 8);

// Moves exactly length bytes over a connected stream socket; false on end of stream or
// error. Both ends of the wire use these.
inline bool DoorReadExactly(int fd, void* data, size_t length) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (length > 0) {
        ssize_t n = recv(fd, bytes, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

inline bool DoorWriteExactly(int fd, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (length > 0) {
        ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}
