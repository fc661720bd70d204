// The wire format of the driver's socket, <root>/nimbrel.sock. One connection is one
// open handle of one device. All integers are little-endian.
//
//   client -> host, once:  OpenFrame, then NameLength bytes of UTF-16LE device name
//                          ("\\.\NimbrelA")
//   host -> client:        ReplyFrame (Status of the open; OutputLength 0). A failed
//                          open ends the connection.
//   then, any number of:
//   client -> host:        RequestFrame, then InputLength input bytes
//   host -> client:        ReplyFrame, then OutputLength output bytes
//
// Closing the connection closes the handle. A frame that breaks these rules (a wrong
// magic, a length over its bound) ends the connection without a reply.
#pragma once

#include <cstddef>
#include <cstdint>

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
