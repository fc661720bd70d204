#include "platform/kernel/threads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "platform/kernel/kernel_session.h"
#include "platform/kernel/security_identity.h"

namespace {

// The running thread's object; not a reference of its own.
thread_local KTHREAD* currentThread = nullptr;

// Owns the object made for a thread that is not a system thread, and marks it ended
// when the thread goes.
struct AdoptedThread {
    kernel::ObjectRef<KTHREAD> thread;
    ~AdoptedThread() {
        if (!thread) return;
        currentThread = nullptr;
        thread->Terminated().Set();
    }
};
thread_local AdoptedThread adoptedThread;

// Sets the best nice value at or above the one wanted that the system allows.
void ApplyNiceValue(pid_t threadId, int wanted) {
    for (int nice = wanted; nice <= 19; ++nice) {
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice) == 0) return;
        if (errno != EACCES && errno != EPERM) return;
    }
}

struct StartBlock {
    KTHREAD* thread;
    PKSTART_ROUTINE routine;
    PVOID context;
    bool startAsHost;
    KEVENT started;
};

}  // namespace

void KTHREAD::RunSystemThread(void* startBlock, kernel::KernelSession* session) {
    auto* start = static_cast<StartBlock*>(startBlock);
    KTHREAD* thread = start->thread;
    const PKSTART_ROUTINE routine = start->routine;
    const PVOID context = start->context;
    thread->threadId_ = ::gettid();
    currentThread = thread;
    if (start->startAsHost) kernel::RevertToHostIdentity();
    // The creator waits for this, then the start block is gone.
    start->started.Set();

    routine(context);

    currentThread = nullptr;
    thread->Terminated().Set();
    session->SystemThreadEnded();
    // The thread's own reference; the object may go with it.
    thread->Dereference();
}

KTHREAD::~KTHREAD() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // the thread gave back the last reference on its way out
    } else {
        thread_.join();  // it has ended already or is about to: waiters saw Terminated
    }
}

KPRIORITY KTHREAD::Priority() {
    std::lock_guard lock(mutex_);
    return priority_;
}

void KTHREAD::SetPriority(KPRIORITY priority) {
    std::lock_guard lock(mutex_);
    priority_ = priority;
}

NTSTATUS KTHREAD::ExitStatus() {
    std::lock_guard lock(mutex_);
    return exitStatus_;
}

void KTHREAD::SetExitStatus(NTSTATUS status) {
    std::lock_guard lock(mutex_);
    exitStatus_ = status;
}

std::shared_ptr<const CLIENT_IDENTITY> KTHREAD::ClientIdentity() {
    std::lock_guard lock(mutex_);
    return clientIdentity_;
}

void KTHREAD::SetClientIdentity(std::shared_ptr<const CLIENT_IDENTITY> identity) {
    std::lock_guard lock(mutex_);
    clientIdentity_ = std::move(identity);
}

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                              HANDLE processHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID startContext) {
    (void)desiredAccess;
    (void)objectAttributes;
    (void)processHandle;
    if (!threadHandle || !startRoutine) return STATUS_INVALID_PARAMETER;
    kernel::KernelSession* session = kernel::KernelSession::Current();
    if (!session) return STATUS_INVALID_DEVICE_STATE;

    auto thread = kernel::ObjectRef<KTHREAD>::Adopt(new (std::nothrow) KTHREAD());
    if (!thread) return STATUS_INSUFFICIENT_RESOURCES;
    thread->system_ = true;
    StartBlock start{thread.get(), startRoutine, startContext, kernel::CurrentThreadImpersonates(), {}};
    start.started.Initialize(NotificationEvent, false);

    session->SystemThreadStarted();
    thread->Reference();  // the running thread's own, given back as it ends
    try {
        thread->thread_ = std::thread(&KTHREAD::RunSystemThread, &start, session);
    } catch (const std::exception&) {  // no thread (or no memory for one): nothing started
        thread->Dereference();
        session->SystemThreadEnded();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The thread has recorded its id once it runs; priorities need it.
    start.started.Wait(nullptr);

    *threadHandle = session->Handles().Insert(thread.get(), THREAD_ALL_ACCESS);
    if (clientId) {
        clientId->UniqueProcess = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(::getpid()));
        clientId->UniqueThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(thread->threadId_));
    }
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus) {
    if (!currentThread || !currentThread->IsSystemThread()) return STATUS_INVALID_PARAMETER;
    currentThread->SetExitStatus(exitStatus);
    return STATUS_SUCCESS;
}

PKTHREAD KeGetCurrentThread() {
    if (currentThread) return currentThread;
    auto* adopted = new KTHREAD();
    adopted->threadId_ = ::gettid();
    adoptedThread.thread = kernel::ObjectRef<KTHREAD>::Adopt(adopted);
    currentThread = adopted;
    return adopted;
}

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
    const KPRIORITY before = thread->Priority();
    thread->SetPriority(priority);
    ApplyNiceValue(thread->ThreadId(), kernel::NiceValueForPriority(priority));
    return before;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD thread) { return thread->Priority(); }

NTSTATUS KeWaitForSingleObject(PKTHREAD thread, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout) {
    (void)waitReason;
    (void)waitMode;
    (void)alertable;
    return thread->Terminated().Wait(timeout);
}

namespace kernel {

int NiceValueForPriority(KPRIORITY priority) {
    if (priority >= LOW_REALTIME_PRIORITY) return -20;
    if (priority <= LOW_PRIORITY) return 19;
    // 1..15 spread evenly around nice 0 for the normal priority 8.
    return (NORMAL_PRIORITY - priority) * 19 / NORMAL_PRIORITY;
}

}  // namespace kernel
