// The few definitions of FUSE over io_uring that the door needs, as the kernel's FUSE
// protocol defines them from version 7.42 on. Debian 12's linux/fuse.h stops at 7.38,
// so they are carried here; the values and layouts are the kernel's and never change.
//
// A server that sets kFuseOverIoUring in its answer to FUSE_INIT (when the kernel
// offered it) may register request slots on per-CPU queues: each slot is one
// IORING_OP_URING_CMD on the /dev/fuse descriptor (128-byte SQEs) with a
// FuseUringCommand in the SQE's command area and, for REGISTER, two iovecs: the slot's
// headers (FuseUringHeaders) and its payload buffer. A request for the slot completes
// the command; the answer goes back, and the next request is fetched, with
// COMMIT_AND_FETCH. Requests that arrive before every queue has a slot, interrupts,
// forgets and notifications keep using the device itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuse_ring {

// In the flags2 word of FUSE_INIT (bit 41 of the 64-bit flags).
inline constexpr uint32_t kInitFlagsExtended = 1u << 30;  // FUSE_INIT_EXT, in flags
inline constexpr uint32_t kOverIoUringFlags2 = 1u << (41 - 32);
inline constexpr uint32_t kOpcodeInit = 26;

// The command of an IORING_OP_URING_CMD on /dev/fuse (the SQE's cmd_op).
inline constexpr uint32_t kCommandRegister = 1;
inline constexpr uint32_t kCommandCommitAndFetch = 2;

// In the SQE's 80-byte command area.
struct FuseUringCommand {
    uint64_t flags;
    uint64_t commitId;  // the unique id of the request answered (COMMIT_AND_FETCH)
    uint16_t queue;     // the CPU whose queue the slot belongs to
    uint8_t padding[6];
};
static_assert(sizeof(FuseUringCommand) == 24);

struct FuseUringSlotInOut {
    uint64_t flags;
    uint64_t commitId;     // the request's unique id, to be given back with the answer
    uint32_t payloadSize;  // bytes in the payload buffer, both ways
    uint32_t padding;
    uint64_t reserved;
};
static_assert(sizeof(FuseUringSlotInOut) == 32);

// The headers buffer of a slot.
struct FuseUringHeaders {
    uint8_t inOut[128];  // fuse_in_header of the request / fuse_out_header of the answer
    uint8_t opIn[128];   // the request's first argument (fuse_read_in, ...), if it has one
    FuseUringSlotInOut slot;
};
static_assert(offsetof(FuseUringHeaders, opIn) == 128);
static_assert(offsetof(FuseUringHeaders, slot) == 256);
static_assert(sizeof(FuseUringHeaders) == 288);

// The classic headers, as linux/fuse.h has them.
struct InHeader {
    uint32_t length;
    uint32_t opcode;
    uint64_t unique;
    uint64_t nodeId;
    uint32_t uid;
    uint32_t gid;
    uint32_t pid;
    uint16_t totalExtensionLength;
    uint16_t padding;
};
static_assert(sizeof(InHeader) == 40);

struct OutHeader {
    uint32_t length;
    int32_t error;
    uint64_t unique;
};
static_assert(sizeof(OutHeader) == 16);

// The parts of fuse_init_in and fuse_init_out the door reads or changes (linux/fuse.h).
inline constexpr size_t kInitInFlagsOffset = 12;   // after major, minor, max_readahead
inline constexpr size_t kInitInFlags2Offset = 16;
inline constexpr size_t kInitOutFlagsOffset = 12;
inline constexpr size_t kInitOutFlags2Offset = 32;  // after ..., max_pages, map_alignment

}  // namespace fuse_ring
