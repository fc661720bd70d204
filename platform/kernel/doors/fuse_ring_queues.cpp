#include "platform/kernel/doors/fuse_ring_queues.h"

#include <liburing.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/kernel/doors/fuse_ring_wire.h"

namespace {

// Completions that are not a slot's.
constexpr uint64_t kWakeTag = ~uint64_t{0};  // the queue's wake-up counter was written

// Room before a slot's payload: the request's classic header and first argument are put
// there, so that the request reaches the session in one piece without its payload moving.
constexpr size_t kHeaderRoom = 4096;
// The slots of one disk's queues together, when there are many CPUs.
constexpr unsigned kSlotBudget = 256;
static_assert(sizeof(fuse_ring::FuseUringHeaders) + sizeof(fuse_ring::InHeader) + sizeof(fuse_ring::FuseUringHeaders::opIn) <=
              kHeaderRoom);

// "0-3,6,8-9" -> 8.
unsigned CountCpuList(const std::string& list) {
    unsigned count = 0;
    std::stringstream ranges(list);
    std::string range;
    while (std::getline(ranges, range, ',')) {
        unsigned first = 0;
        unsigned last = 0;
        char dash = 0;
        std::stringstream parse(range);
        if (!(parse >> first)) return 0;
        if (parse >> dash) {
            if (dash != '-' || !(parse >> last) || last < first) return 0;
        } else {
            last = first;
        }
        count += last - first + 1;
    }
    return count;
}

}  // namespace

struct FuseRingQueues::Slot {
    Queue* queue = nullptr;
    uint16_t index = 0;
    void* memory = MAP_FAILED;
    size_t memoryLength = 0;
    fuse_ring::FuseUringHeaders* headers = nullptr;  // at the start of memory
    uint8_t* payload = nullptr;                       // memory + kHeaderRoom
    iovec buffers[2]{};                               // headers and payload, as registered
    // The unique id of the request the slot holds while it is being served, else 0.
    std::atomic<uint64_t> unique{0};

    ~Slot() {
        if (memory != MAP_FAILED) munmap(memory, memoryLength);
    }
};

struct FuseRingQueues::Queue {
    unsigned id = 0;
    int fuseDevice = -1;
    size_t payloadCapacity = 0;
    Receive receive;

    // Only the queue's thread submits to the ring: the kernel runs the work of handing a
    // slot its next request in the thread that submitted the slot's command, which must
    // therefore outlive the slot and be waiting on the ring.
    io_uring ring{};
    bool ringOpen = false;
    int wakeCounter = -1;  // an eventfd; a pending read of it on the ring wakes the thread
    uint64_t wakeValue = 0;
    std::vector<std::unique_ptr<Slot>> slots;
    std::thread thread;
    std::thread::id threadId;
    std::atomic<uint64_t> received{0};

    // Answers waiting for the queue's thread to commit them.
    std::mutex commitLock;
    std::vector<Slot*> commits;  // guarded by commitLock
    bool stopping = false;       // guarded by commitLock

    ~Queue() {
        if (ringOpen) io_uring_queue_exit(&ring);  // cancels the slots' commands first
        if (wakeCounter >= 0) close(wakeCounter);
    }

    // Called from any thread once slot holds its answer.
    void Commit(Slot& slot) {
        bool wake = false;
        {
            std::lock_guard guard(commitLock);
            wake = commits.empty() && std::this_thread::get_id() != threadId;
            commits.push_back(&slot);
        }
        if (wake) eventfd_write(wakeCounter, 1);
    }

    void Stop() {
        {
            std::lock_guard guard(commitLock);
            stopping = true;
        }
        eventfd_write(wakeCounter, 1);
    }

    io_uring_sqe* NextSqe() {
        io_uring_sqe* sqe = io_uring_get_sqe(&ring);
        if (sqe == nullptr) {
            io_uring_submit(&ring);
            sqe = io_uring_get_sqe(&ring);
        }
        return sqe;
    }

    void PrepareSlotCommand(Slot& slot, uint32_t command, uint64_t commitId) {
        io_uring_sqe* sqe = NextSqe();
        if (sqe == nullptr) return;  // cannot happen: the ring has room for every slot and the wake-up
        std::memset(sqe, 0, 2 * sizeof(io_uring_sqe));  // a 128-byte entry
        sqe->opcode = IORING_OP_URING_CMD;
        sqe->fd = fuseDevice;
        sqe->cmd_op = command;
        sqe->user_data = slot.index;
        if (command == fuse_ring::kCommandRegister) {
            sqe->addr = reinterpret_cast<uintptr_t>(slot.buffers);
            sqe->len = 2;
        }
        fuse_ring::FuseUringCommand request{};
        request.commitId = commitId;
        request.queue = static_cast<uint16_t>(id);
        std::memcpy(sqe->cmd, &request, sizeof(request));
    }

    void PrepareWakeRead() {
        io_uring_sqe* sqe = NextSqe();
        if (sqe == nullptr) return;
        io_uring_prep_read(sqe, wakeCounter, &wakeValue, sizeof(wakeValue), 0);
        sqe->user_data = kWakeTag;
    }

    // Sets up the ring and the slots and registers them; 0 or a negative errno.
    int SetUp(unsigned slotCount) {
        threadId = std::this_thread::get_id();
        wakeCounter = eventfd(0, EFD_CLOEXEC);
        if (wakeCounter < 0) return -errno;
        if (int error = io_uring_queue_init(slotCount + 2, &ring, IORING_SETUP_SQE128); error < 0) return error;
        ringOpen = true;
        for (unsigned index = 0; index < slotCount; ++index) {
            auto slot = std::make_unique<Slot>();
            slot->queue = this;
            slot->index = static_cast<uint16_t>(index);
            slot->memoryLength = kHeaderRoom + payloadCapacity;
            slot->memory =
                mmap(nullptr, slot->memoryLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (slot->memory == MAP_FAILED) return -ENOMEM;
            slot->headers = static_cast<fuse_ring::FuseUringHeaders*>(slot->memory);
            slot->payload = static_cast<uint8_t*>(slot->memory) + kHeaderRoom;
            slot->buffers[0] = {slot->headers, sizeof(fuse_ring::FuseUringHeaders)};
            slot->buffers[1] = {slot->payload, payloadCapacity};
            slots.push_back(std::move(slot));
        }
        for (auto& slot : slots) PrepareSlotCommand(*slot, fuse_ring::kCommandRegister, 0);
        PrepareWakeRead();
        if (int submitted = io_uring_submit(&ring); submitted < 0) return submitted;
        // A refused registration completes at once; an accepted one only with a request.
        // The completions stay on the ring for Serve.
        unsigned head = 0;
        io_uring_cqe* cqe = nullptr;
        io_uring_for_each_cqe(&ring, head, cqe) {
            if (cqe->user_data != kWakeTag && cqe->res < 0) return cqe->res;
        }
        return 0;
    }

    // Hands the request in slot on in its classic form.
    void Deliver(Slot& slot) {
        fuse_ring::InHeader in;
        std::memcpy(&in, slot.headers->inOut, sizeof(in));
        const uint32_t payloadSize = slot.headers->slot.payloadSize;
        // The header's length counts the first argument, which the kernel put apart.
        const uint64_t argumentSize = uint64_t{in.length} - sizeof(in) - payloadSize;
        if (in.length < sizeof(in) + payloadSize || payloadSize > payloadCapacity ||
            argumentSize > sizeof(slot.headers->opIn)) {
            fuse_ring::OutHeader out{sizeof(out), -EIO, in.unique};
            std::memcpy(slot.headers->inOut, &out, sizeof(out));
            slot.headers->slot.payloadSize = 0;
            slot.unique.store(in.unique);
            Commit(slot);
            return;
        }
        uint8_t* start = slot.payload - argumentSize - sizeof(in);
        std::memcpy(start, &in, sizeof(in));
        std::memcpy(start + sizeof(in), slot.headers->opIn, argumentSize);
        slot.unique.store(in.unique, std::memory_order_release);
        received.fetch_add(1, std::memory_order_relaxed);
        receive(start, in.length);
    }

    void Serve() {
        for (;;) {
            std::vector<Slot*> ready;
            bool stop = false;
            {
                std::lock_guard guard(commitLock);
                ready.swap(commits);
                stop = stopping;
            }
            for (Slot* slot : ready) {
                PrepareSlotCommand(*slot, fuse_ring::kCommandCommitAndFetch, slot->unique.exchange(0));
            }
            if (stop) {
                io_uring_submit(&ring);
                return;
            }
            int waited = io_uring_submit_and_wait(&ring, 1);
            if (waited < 0 && waited != -EINTR && waited != -EAGAIN && waited != -EBUSY) return;

            io_uring_cqe* cqe = nullptr;
            while (io_uring_peek_cqe(&ring, &cqe) == 0) {
                const uint64_t tag = cqe->user_data;
                const int result = cqe->res;
                io_uring_cqe_seen(&ring, cqe);
                if (tag == kWakeTag) {
                    PrepareWakeRead();
                } else if (tag < slots.size() && result >= 0) {
                    Deliver(*slots[tag]);
                }
                // A slot whose command failed (the connection ended: -ENOTCONN, or its
                // registration was refused) serves no more.
            }
        }
    }
};

unsigned FuseRingQueues::PossibleCpuCount() {
    std::ifstream file("/sys/devices/system/cpu/possible");
    std::string list;
    if (!std::getline(file, list)) return 0;
    return CountCpuList(list);
}

int FuseRingQueues::Start(int fuseDevice, const Limits& limits, Receive receive, std::unique_ptr<FuseRingQueues>* queues,
                          std::string* why) {
    const unsigned count = PossibleCpuCount();
    if (count == 0 || count > 0xFFFF) {
        *why = "cannot read the possible CPUs from /sys/devices/system/cpu/possible";
        return -ENOENT;
    }
    std::unique_ptr<FuseRingQueues> made(new FuseRingQueues());
    made->limits_ = limits;
    // The kernel wants a queue for every possible CPU. On a machine with many, each
    // queue gets fewer slots (never fewer than two), so that a disk's slot memory and
    // the requests it keeps waiting stay near kSlotBudget whatever the CPU count.
    made->limits_.slotsPerQueue = std::min(limits.slotsPerQueue, std::max(2u, kSlotBudget / count));
    std::vector<std::future<int>> setUps;
    std::shared_future<bool> goAhead = made->go_.get_future().share();
    for (unsigned id = 0; id < count; ++id) {
        auto queue = std::make_unique<Queue>();
        queue->id = id;
        queue->fuseDevice = fuseDevice;
        queue->payloadCapacity = limits.payloadCapacity;
        queue->receive = receive;
        std::promise<int> setUp;
        setUps.push_back(setUp.get_future());
        Queue* serving = queue.get();
        const unsigned slotCount = made->limits_.slotsPerQueue;
        queue->thread = std::thread([serving, slotCount, goAhead, setUp = std::move(setUp)]() mutable {
            // Not held to the queue's CPU: on a busy machine a thread kept on one CPU waits
            // for that CPU while the other is free.
            const int result = serving->SetUp(slotCount);
            setUp.set_value(result);
            if (result == 0 && goAhead.get()) serving->Serve();
        });
        made->queues_.push_back(std::move(queue));
    }
    int failure = 0;
    for (unsigned id = 0; id < count; ++id) {
        const int result = setUps[id].get();
        if (result < 0 && failure == 0) {
            failure = result;
            *why = "queue " + std::to_string(id) + ": " + std::strerror(-result);
        }
    }
    if (failure < 0) return failure;  // made's destructor ends the queues' threads and closes their rings
    *queues = std::move(made);
    return 0;
}

void FuseRingQueues::Serve() {
    if (!going_) go_.set_value(true);
    going_ = true;
}

FuseRingQueues::~FuseRingQueues() {
    if (!going_) go_.set_value(false);
    for (auto& queue : queues_) {
        if (queue->wakeCounter >= 0) queue->Stop();
    }
    for (auto& queue : queues_) {
        if (queue->thread.joinable()) queue->thread.join();
    }
    queues_.clear();  // closes the rings, then frees the slots
}

bool FuseRingQueues::Answer(const iovec* parts, int count) {
    if (count < 1 || parts[0].iov_len < sizeof(fuse_ring::OutHeader)) return false;
    fuse_ring::OutHeader out;
    std::memcpy(&out, parts[0].iov_base, sizeof(out));
    if (out.unique == 0) return false;  // a notification
    for (auto& queue : queues_) {
        for (auto& held : queue->slots) {
            Slot& slot = *held;
            if (slot.unique.load(std::memory_order_acquire) != out.unique) continue;
            size_t payloadSize = 0;
            for (int part = 1; part < count; ++part) payloadSize += parts[part].iov_len;
            if (payloadSize > queue->payloadCapacity) {
                out.error = -EIO;
                payloadSize = 0;
            } else {
                size_t at = 0;
                for (int part = 1; part < count; ++part) {
                    std::memmove(slot.payload + at, parts[part].iov_base, parts[part].iov_len);
                    at += parts[part].iov_len;
                }
            }
            out.length = static_cast<uint32_t>(sizeof(out) + payloadSize);
            std::memcpy(slot.headers->inOut, &out, sizeof(out));
            slot.headers->slot.payloadSize = static_cast<uint32_t>(payloadSize);
            queue->Commit(slot);
            return true;
        }
    }
    return false;
}

unsigned FuseRingQueues::queueCount() const { return static_cast<unsigned>(queues_.size()); }
unsigned FuseRingQueues::slotsPerQueue() const { return limits_.slotsPerQueue; }

uint64_t FuseRingQueues::requestsReceived() const {
    uint64_t total = 0;
    for (const auto& queue : queues_) total += queue->received.load(std::memory_order_relaxed);
    return total;
}
