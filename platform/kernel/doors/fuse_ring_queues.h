// FUSE requests received over io_uring (fuse_ring_wire.h): one queue per possible CPU,
// as the kernel requires before it uses any, each an io_uring of its own with a fixed
// number of request slots and one thread, which receives the requests of its slots and
// hands them on in their classic form. The thread is not held to its queue's CPU: on a
// busy machine such a thread waits for that one CPU while the other is free (measured in
// bench/README.md, "FUSE over io_uring").
//
// The kernel puts a request into a free slot of the queue of the CPU it is issued on and
// completes that slot's command; the queue's thread wakes for it. An answer is given
// from whichever thread has it (for a read or write, the thread that completed the
// transfer): it is written into the slot, and the queue's thread commits it and gives the
// slot back for its next request in one submission, together with every other answer
// that is waiting. Only the queue's thread submits: the kernel hands a slot its next
// request in the thread that submitted the slot's command, and cancels the commands a
// thread submitted when that thread ends. An answer given in the queue's own thread (a
// request answered while it is received) costs no wake-up; any other wakes the thread
// once, through an eventfd read pending on the ring.
//
// Lock order: a queue's commitLock is taken alone.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

class FuseRingQueues {
public:
    // Receives one request in its classic form (fuse_in_header, then the arguments and
    // the payload), contiguous and valid until the request has been answered. Called in
    // the queue's thread; the answer comes through Answer.
    using Receive = std::function<void(uint8_t* request, size_t length)>;

    struct Limits {
        unsigned slotsPerQueue = 32;
        size_t payloadCapacity = 1024 * 1024;  // at least the kernel's max_write
    };

    // Sets up the queues on fuseDevice (a /dev/fuse descriptor whose FUSE_INIT has been
    // answered with rings asked for) and registers every slot. Returns 0 or a negative
    // errno, with *why saying what failed; on failure nothing is left running, and the
    // kernel goes on sending every request through the device. Requests wait in their
    // slots until Serve.
    static int Start(int fuseDevice, const Limits& limits, Receive receive, std::unique_ptr<FuseRingQueues>* queues,
                     std::string* why);
    // Lets the queues' threads receive requests. Called once the queues are where Answer
    // is called from, as an answer may follow at once.
    void Serve();

    // Stops the queues' threads and closes the rings. Every request received must have
    // been answered before.
    ~FuseRingQueues();
    FuseRingQueues(const FuseRingQueues&) = delete;
    FuseRingQueues& operator=(const FuseRingQueues&) = delete;

    // An answer in its classic form (fuse_out_header, then the arguments). If it
    // answers a request received through a slot, commits it there and returns true
    // (also when the commit failed: the connection is ending); false leaves it to the
    // device. Called from any thread.
    bool Answer(const iovec* parts, int count);

    unsigned queueCount() const;
    unsigned slotsPerQueue() const;
    // Requests received through the slots so far.
    uint64_t requestsReceived() const;

    // The number of CPUs the kernel counts possible (and so the queues it expects), or
    // 0 when /sys does not say.
    static unsigned PossibleCpuCount();

    struct Queue;
    struct Slot;

private:
    FuseRingQueues() = default;
    std::vector<std::unique_ptr<Queue>> queues_;
    Limits limits_;
    std::promise<bool> go_;  // true: serve; false: the queues end unused
    bool going_ = false;
};
