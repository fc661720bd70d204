// System threads. PsCreateSystemThread starts a thread running a start routine and gives
// a handle; ObReferenceObjectByHandle turns the handle into a referenced KTHREAD that
// can be waited for (KeWaitForSingleObject ends when the start routine has returned).
//
// A thread ends by returning from its start routine. PsTerminateSystemThread only
// records the exit status, so the routine returns right after calling it. The thread
// object lives as long as a handle or a reference holds it, and at least until the
// thread has ended; nothing needs to be joined by hand. The running session waits for
// all system threads when it stops.
//
// Priorities follow the platform's scale (8 normal, 16 the driver's device threads,
// 31 the top) and map to Linux nice values: 16 and above ask for -20, the highest
// ordinary priority; where the system refuses, the thread gets the best it allows.
// No thread is ever given a real-time policy.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <thread>

#include "platform/kernel/access_rights.h"
#include "platform/kernel/events.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/object_attributes.h"
#include "platform/kernel/object_header.h"

struct CLIENT_IDENTITY;
namespace kernel {
class KernelSession;
}

using KSTART_ROUTINE = void(PVOID startContext);
using PKSTART_ROUTINE = KSTART_ROUTINE*;

struct CLIENT_ID {
    HANDLE UniqueProcess;  // the process id, as a value
    HANDLE UniqueThread;   // the thread id, as a value
};
using PCLIENT_ID = CLIENT_ID*;

inline constexpr KPRIORITY LOW_PRIORITY = 0;
inline constexpr KPRIORITY NORMAL_PRIORITY = 8;
inline constexpr KPRIORITY LOW_REALTIME_PRIORITY = 16;
inline constexpr KPRIORITY HIGH_PRIORITY = 31;

class KTHREAD final : public OBJECT_HEADER {
public:
    KTHREAD() : OBJECT_HEADER(*PsThreadType) { terminated_.Initialize(NotificationEvent, false); }
    // Joins the thread, or lets it finish on its own when the last reference is its own.
    ~KTHREAD() override;

    pid_t ThreadId() const { return threadId_; }
    bool IsSystemThread() const { return system_; }
    KEVENT& Terminated() { return terminated_; }

    KPRIORITY Priority();
    void SetPriority(KPRIORITY priority);
    NTSTATUS ExitStatus();
    void SetExitStatus(NTSTATUS status);

    // The identity of the client this thread serves (set by ClientIdentityScope), or
    // null for the host itself.
    std::shared_ptr<const CLIENT_IDENTITY> ClientIdentity();
    void SetClientIdentity(std::shared_ptr<const CLIENT_IDENTITY> identity);

private:
    friend NTSTATUS PsCreateSystemThread(PHANDLE, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID, PKSTART_ROUTINE,
                                         PVOID);
    friend KTHREAD* KeGetCurrentThread();
    static void RunSystemThread(void* startBlock, kernel::KernelSession* session);

    std::mutex mutex_;  // guards priority_, exitStatus_, clientIdentity_
    KEVENT terminated_;
    std::thread thread_;
    pid_t threadId_ = 0;
    bool system_ = false;
    KPRIORITY priority_ = NORMAL_PRIORITY;
    NTSTATUS exitStatus_ = STATUS_SUCCESS;
    std::shared_ptr<const CLIENT_IDENTITY> clientIdentity_;
};
using PKTHREAD = KTHREAD*;
using PETHREAD = KTHREAD*;
using PRKTHREAD = KTHREAD*;

// Starts a thread running startRoutine(startContext) and returns a handle to it (close
// it with ZwClose). Object attributes, process and access are accepted and not used.
// A thread made while its creator impersonates starts as the host itself.
NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                              HANDLE processHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID startContext);

// Records the calling system thread's exit status; the thread ends when its start
// routine returns, which it should do at once.
NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);

// The calling thread's object: a system thread's own, or one made on first use for any
// other thread (a door's, the main thread), which lives as long as that thread.
PKTHREAD KeGetCurrentThread();
inline PETHREAD PsGetCurrentThread() { return KeGetCurrentThread(); }

// Sets the thread's priority (see above) and returns the one it had.
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD thread);

// Waits until the thread has ended: STATUS_SUCCESS, or STATUS_TIMEOUT.
NTSTATUS KeWaitForSingleObject(PKTHREAD thread, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode,
                               BOOLEAN alertable, PLARGE_INTEGER timeout);

namespace kernel {
// The nice value a priority asks for.
int NiceValueForPriority(KPRIORITY priority);
}  // namespace kernel
