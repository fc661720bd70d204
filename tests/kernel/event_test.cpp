/*
 * Tests kernel events. KeSetEvent signals an event and returns its previous state. A
 * synchronization event releases one waiter per signal and is cleared by the wait it satisfies. A
 * notification event releases all its waiters and stays signalled until KeResetEvent.
 * KeWaitForSingleObject takes a relative timeout, a positive absolute time or nullptr for no
 * limit, and returns STATUS_TIMEOUT on expiry.
 */
#include "platform/kernel/events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/kernel/wait_timeout.h"
#include "tests/kernel/kernel_fixture.h"

namespace {

using namespace std::chrono_literals;

// kernel::RelativeTimeout converts the duration to the kernel's relative form; 0ns turns the wait
// into a poll that returns at once.
NTSTATUS WaitFor(KEVENT& event, std::chrono::nanoseconds timeout) {
    LARGE_INTEGER relative = kernel::RelativeTimeout(timeout);
    return KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &relative);
}

NTSTATUS Poll(KEVENT& event) { return WaitFor(event, 0ns); }

// Starts waiters that count themselves when their wait is satisfied.
struct Waiters {
    Waiters(KEVENT& event, int count) {
        for (int i = 0; i < count; ++i) {
            // Each thread waits without a limit, so the destructor's joins block until every
            // waiter is released; a test must signal enough before Waiters goes out of scope.
            threads.emplace_back([&event, this] {
                KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
                ++released;
            });
        }
    }
    ~Waiters() {
        for (std::thread& thread : threads) thread.join();
    }
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
};

// Checks every millisecond, with no limit of its own.
void WaitUntil(const std::atomic<int>& value, int wanted) {
    while (value.load() < wanted) std::this_thread::sleep_for(1ms);
}

TEST(Events, SynchronizationEventReleasesOneWaiterPerSignal) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    Waiters waiters(event, 3);
    for (int signal = 1; signal <= 3; ++signal) {
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
        WaitUntil(waiters.released, signal);
        // Time for a wrongly released second waiter to show itself.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(waiters.released, signal);
    }
    // Three signals made three releases, each clearing the event, so it ends unsignalled.
    EXPECT_EQ(KeReadStateEvent(&event), 0) << "each release took its signal";
}

TEST(Events, SatisfiedWaitClearsASynchronizationEventOnly) {
    for (EVENT_TYPE type : {SynchronizationEvent, NotificationEvent}) {
        KEVENT event;
        KeInitializeEvent(&event, type, TRUE);
        EXPECT_STATUS(STATUS_SUCCESS, Poll(event));
        // The first poll took a synchronization event's signal, so the second times out; a
        // notification event is still set.
        EXPECT_STATUS(type == SynchronizationEvent ? STATUS_TIMEOUT : STATUS_SUCCESS, Poll(event)) << type;
    }
}

TEST(Events, NotificationEventReleasesEveryWaiterAndStaysSignalled) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    {
        Waiters waiters(event, 4);
        // Returns 0, the state before this set.
        EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 0);
        WaitUntil(waiters.released, 4);
    }
    EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 1) << "previous state";
    // A reset also returns the previous state, here 1, and leaves the event clear.
    EXPECT_EQ(KeResetEvent(&event), 1);
    EXPECT_STATUS(STATUS_TIMEOUT, Poll(event));
}

TEST(Events, TimeoutsEndTheWaitWithoutTakingALaterSignal) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    EXPECT_STATUS(STATUS_TIMEOUT, Poll(event));
    EXPECT_STATUS(STATUS_TIMEOUT, WaitFor(event, 10ms));
    // A positive timeout is an absolute time: one long past ends the wait at once.
    LARGE_INTEGER past;
    past.QuadPart = 1;
    EXPECT_STATUS(STATUS_TIMEOUT, KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &past));
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    // The signal set after the timeouts is still there: the timed-out waits did not consume it.
    EXPECT_STATUS(STATUS_SUCCESS, WaitFor(event, 10ms));
}

TEST(Events, SignalArrivingDuringATimedWaitEndsIt) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    std::thread setter([&] {
        std::this_thread::sleep_for(10ms);
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    });
    // The 60 s limit is far beyond the setter's 10 ms delay, so only the signal can end this wait.
    EXPECT_STATUS(STATUS_SUCCESS, WaitFor(event, 60s));
    setter.join();
}

}  // namespace
