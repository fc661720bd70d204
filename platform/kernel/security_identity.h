// Identities and the per-thread file-system identity switch behind impersonation.
//
// Linux keeps the file-system uid and gid (setfsuid, setfsgid) and the supplementary
// groups per thread, so one thread can open files as a client while the others go on as
// the host. Groups are set with the raw system call: the C library's setgroups() changes
// every thread of the process. When a thread's fsuid leaves 0, the kernel also drops its
// file-system capabilities (overriding permissions and ownership), so its opens are
// checked exactly as the client's would be; they come back when it returns to 0.
#pragma once

#include <sys/types.h>

#include <vector>

#include "platform/kernel/ntstatus.h"

struct CLIENT_IDENTITY {
    uid_t Uid = 0;
    gid_t Gid = 0;
    std::vector<gid_t> Groups;  // supplementary groups
    // Who the caller was logged in as (its audit login uid, which sudo and pkexec keep);
    // 0xFFFFFFFF when it belongs to no login. Not used for file access.
    uid_t LoginUid = static_cast<uid_t>(-1);

    bool operator==(const CLIENT_IDENTITY&) const = default;
};

namespace kernel {

// The host process's own identity (effective uid and gid, supplementary groups), taken
// once, before any thread impersonates.
const CLIENT_IDENTITY& HostIdentity();

// nobody/nogroup without supplementary groups: what a thread acts as when impersonation
// fails.
inline CLIENT_IDENTITY NobodyIdentity() { return {65534, 65534, {}}; }

// Gives the calling thread the identity's file-system ids and groups. On failure the
// thread is left as nobody (65534) rather than as the host, and the failure returned.
NTSTATUS ImpersonateOnCallingThread(const CLIENT_IDENTITY& identity);
// Gives the calling thread the host's identity back (no effect if it has it already).
NTSTATUS RevertToHostIdentity();
bool CurrentThreadImpersonates();

// The calling thread's file-system ids and groups as the kernel sees them now.
CLIENT_IDENTITY CallingThreadFsIdentity();

}  // namespace kernel
