/*
 * Tests for the thread layer: system threads are started through PsCreateSystemThread, referenced
 * by handle and waited on like any dispatcher object, and each routine reports what it saw through
 * an Observed record passed as its context. The routines are captureless lambdas, so they reach
 * the test only through that context pointer or a global. Start closes the creation handle at
 * once, so each test holds exactly one reference and drops it with ObfDereferenceObject after its
 * last wait. Other cases cover how priorities map onto nice values and the scheduling policy, how
 * a wrong-type or closed handle is refused, and that resetting the session waits for threads still
 * running.
 */
#include "platform/kernel/threads.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/kernel/directory_objects.h"
#include "platform/kernel/wait_timeout.h"
#include "tests/kernel/kernel_fixture.h"

namespace {

using namespace std::chrono_literals;

// Start reports failures through EXPECT_STATUS rather than ASSERT, so a failed create lets the
// test go on and a null thread is returned.
class ThreadTest : public KernelTest {
protected:
    // Starts routine(context) and returns the referenced thread object; the handle is
    // closed at once, as the driver does.
    PKTHREAD Start(PKSTART_ROUTINE routine, PVOID context) {
        HANDLE handle = nullptr;
        EXPECT_STATUS(STATUS_SUCCESS,
                      PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine, context));
        PKTHREAD thread = nullptr;
        EXPECT_STATUS(STATUS_SUCCESS,
                      ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr));
        EXPECT_STATUS(STATUS_SUCCESS, ZwClose(handle));
        return thread;
    }
    // A null timeout waits without limit. The thread object is signalled once its routine returns,
    // so STATUS_SUCCESS means the routine has finished.
    static NTSTATUS Wait(PKTHREAD thread, PLARGE_INTEGER timeout = nullptr) {
        return KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, timeout);
    }
};

// Every field starts at a value the routines never store (-1 priority, nice 99 outside -20..19,
// policy -1), so a routine that did not run shows up as a mismatch instead of passing by chance.
struct Observed {
    PKTHREAD self = nullptr;
    pid_t threadId = 0;
    KPRIORITY previousPriority = -1;
    int nice = 99;
    int policy = -1;
    // Initialised only by the tests that wait on it.
    KEVENT release;
};

TEST_F(ThreadTest, RoutineRunsWithItsContextAndTheThreadCanBeWaitedFor) {
    Observed observed;
    PKTHREAD thread = Start(
        [](PVOID context) {
            auto* seen = static_cast<Observed*>(context);
            seen->self = KeGetCurrentThread();
            seen->threadId = ::gettid();
        },
        &observed);
    ASSERT_NE(thread, nullptr);
    // The observed fields are read only after this wait, because the routine writes them on its
    // own thread and has finished only when the wait returns.
    EXPECT_STATUS(STATUS_SUCCESS, Wait(thread));
    EXPECT_EQ(observed.self, thread);
    EXPECT_EQ(observed.threadId, thread->ThreadId());
    // The routine runs on a Linux thread of its own, not on the test's thread.
    EXPECT_NE(observed.threadId, ::gettid());
    ObfDereferenceObject(thread);
}

TEST_F(ThreadTest, WaitForARunningThreadTimesOut) {
    Observed observed;
    KeInitializeEvent(&observed.release, NotificationEvent, FALSE);
    PKTHREAD thread = Start(
        [](PVOID context) {
            KeWaitForSingleObject(&static_cast<Observed*>(context)->release, Executive, KernelMode, FALSE, nullptr);
        },
        &observed);
    // The routine is blocked on release, which nobody has set yet, so a 10 ms wait on the thread
    // cannot end in success.
    LARGE_INTEGER shortly = kernel::RelativeTimeout(10ms);
    EXPECT_STATUS(STATUS_TIMEOUT, Wait(thread, &shortly));
    // Setting the event lets the routine return. Without it the unbounded wait that follows would
    // never end.
    KeSetEvent(&observed.release, IO_NO_INCREMENT, FALSE);
    EXPECT_STATUS(STATUS_SUCCESS, Wait(thread));
    ObfDereferenceObject(thread);
}

TEST_F(ThreadTest, DeviceThreadPriorityIsTheHighestOrdinaryOneNeverRealTime) {
    Observed observed;
    PKTHREAD thread = Start(
        [](PVOID context) {
            auto* seen = static_cast<Observed*>(context);
            seen->previousPriority = KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
            // getpriority can legitimately return -1, so errno is cleared first to tell a real -1
            // from a failure.
            errno = 0;
            seen->nice = ::getpriority(PRIO_PROCESS, 0);
            seen->policy = ::sched_getscheduler(0);
        },
        &observed);
    EXPECT_STATUS(STATUS_SUCCESS, Wait(thread));
    // KeSetPriorityThread returns the earlier priority, which shows that a new system thread
    // starts at NORMAL_PRIORITY.
    EXPECT_EQ(observed.previousPriority, NORMAL_PRIORITY);
    EXPECT_EQ(KeQueryPriorityThread(thread), LOW_REALTIME_PRIORITY);
    // Even at LOW_REALTIME_PRIORITY the thread stays under SCHED_OTHER; the priority is expressed
    // only through the nice value.
    EXPECT_EQ(observed.policy, SCHED_OTHER);
    if (RunningAsRoot()) {
        EXPECT_EQ(observed.nice, -20);
    } else {
        // Without privilege a lower nice value may be refused, so the only requirement is that the
        // thread ends up no higher than the test process's own nice value.
        EXPECT_LE(observed.nice, ::getpriority(PRIO_PROCESS, 0)) << "never worse than it was";
    }
    ObfDereferenceObject(thread);
}

TEST(ThreadPriority, PlatformPrioritiesMapOntoNiceValuesInOrder) {
    EXPECT_EQ(kernel::NiceValueForPriority(LOW_PRIORITY), 19);
    EXPECT_EQ(kernel::NiceValueForPriority(NORMAL_PRIORITY), 0);
    EXPECT_EQ(kernel::NiceValueForPriority(LOW_REALTIME_PRIORITY), -20);
    EXPECT_EQ(kernel::NiceValueForPriority(HIGH_PRIORITY), -20);
    // The mapping must never rise as priority rises: from 19 at LOW_PRIORITY through 0 at
    // NORMAL_PRIORITY down to -20, where it stays from LOW_REALTIME_PRIORITY to HIGH_PRIORITY.
    for (KPRIORITY priority = LOW_PRIORITY; priority < HIGH_PRIORITY; ++priority) {
        EXPECT_GE(kernel::NiceValueForPriority(priority), kernel::NiceValueForPriority(priority + 1)) << priority;
    }
}

TEST_F(ThreadTest, HandleOfAnotherKindOrClosedIsRefused) {
    OBJECT_ATTRIBUTES attributes;
    // A directory object gives a valid handle whose object is not a thread.
    InitializeObjectAttributes(&attributes, u"\\Device\\Nimbrel", 0, nullptr, nullptr);
    HANDLE directory = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, ZwCreateDirectoryObject(&directory, DIRECTORY_ALL_ACCESS, &attributes));
    PKTHREAD thread = nullptr;
    EXPECT_STATUS(STATUS_OBJECT_TYPE_MISMATCH,
                  ObReferenceObjectByHandle(directory, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr));
    // Passing no expected type still does not let a directory be referenced as a thread.
    EXPECT_STATUS(STATUS_OBJECT_TYPE_MISMATCH,
                  ObReferenceObjectByHandle(directory, THREAD_ALL_ACCESS, nullptr, KernelMode, &thread, nullptr));
    ZwClose(directory);
    // Once the handle is closed, its value no longer resolves at all, so the status changes from a
    // type mismatch to STATUS_INVALID_HANDLE.
    EXPECT_STATUS(STATUS_INVALID_HANDLE,
                  ObReferenceObjectByHandle(directory, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr));
}

// This is a global atomic because the captureless routine cannot reach a local, and because it is
// written on the system thread and read on the test thread.
std::atomic<bool> lateThreadFinished{false};

// Stopping the layer must not pull the ground from under a thread still running.
TEST_F(ThreadTest, StoppingTheSessionWaitsForRunningSystemThreads) {
    // The global outlives each test, so it is cleared in case the test runs more than once in the
    // process.
    lateThreadFinished = false;
    HANDLE handle = nullptr;
    ASSERT_STATUS(STATUS_SUCCESS, PsCreateSystemThread(
                                      &handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                      [](PVOID) {
                                          // The sleep keeps the routine running at the moment the
                                          // session is reset.
                                          std::this_thread::sleep_for(50ms);
                                          lateThreadFinished = true;
                                      },
                                      nullptr));
    session_.reset();  // the handle is still open: the session closes it
    // The flag is true only if the reset blocked until the routine's 50 ms sleep was over.
    EXPECT_TRUE(lateThreadFinished);
}

TEST_F(ThreadTest, ThreadObjectOutlivesTheThreadAndItsHandle) {
    Observed observed;
    PKTHREAD thread = Start([](PVOID context) { static_cast<Observed*>(context)->threadId = ::gettid(); }, &observed);
    EXPECT_STATUS(STATUS_SUCCESS, Wait(thread));
    std::this_thread::sleep_for(10ms);  // let the thread drop its own reference too
    // The reference taken in Start keeps the object readable after its thread has ended and every
    // other reference is gone.
    EXPECT_EQ(thread->ThreadId(), observed.threadId);
    EXPECT_STATUS(STATUS_SUCCESS, Wait(thread)) << "an ended thread stays signalled";
    // This drops the last reference, the one held by the test.
    ObfDereferenceObject(thread);
}

}  // namespace
