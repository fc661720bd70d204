#include "platform/kernel/security_identity.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace kernel {

namespace {

thread_local bool impersonating = false;

CLIENT_IDENTITY CaptureHostIdentity() {
    CLIENT_IDENTITY identity;
    identity.Uid = ::geteuid();
    identity.Gid = ::getegid();
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        identity.Groups.resize(static_cast<size_t>(count));
        const int got = ::getgroups(count, identity.Groups.data());
        identity.Groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    return identity;
}

// The current value, read by asking to change to an invalid id (which changes nothing).
uid_t CurrentFsUid() { return static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1))); }
gid_t CurrentFsGid() { return static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1))); }

// setfsuid and setfsgid report no error; success shows in the value read back.
NTSTATUS SetThreadIdentity(const CLIENT_IDENTITY& identity) {
    if (::syscall(SYS_setgroups, identity.Groups.size(), identity.Groups.data()) != 0) {
        return NtStatusFromErrno(errno);
    }
    ::syscall(SYS_setfsgid, identity.Gid);
    if (CurrentFsGid() != identity.Gid) return STATUS_ACCESS_DENIED;
    ::syscall(SYS_setfsuid, identity.Uid);
    if (CurrentFsUid() != identity.Uid) return STATUS_ACCESS_DENIED;
    return STATUS_SUCCESS;
}

}  // namespace

const CLIENT_IDENTITY& HostIdentity() {
    static const CLIENT_IDENTITY host = CaptureHostIdentity();
    return host;
}

NTSTATUS ImpersonateOnCallingThread(const CLIENT_IDENTITY& identity) {
    HostIdentity();  // taken before the first switch
    impersonating = true;
    NTSTATUS status = SetThreadIdentity(identity);
    if (!NT_SUCCESS(status)) {
        // Never fall back to the host's rights: opens that follow must fail.
        const CLIENT_IDENTITY nobody = NobodyIdentity();
        ::syscall(SYS_setgroups, 0, nullptr);
        ::syscall(SYS_setfsgid, nobody.Gid);
        ::syscall(SYS_setfsuid, nobody.Uid);
    }
    return status;
}

NTSTATUS RevertToHostIdentity() {
    // A thread created by an impersonating thread starts with its creator's ids without
    // having impersonated itself, hence the look at the ids themselves.
    if (!impersonating && CallingThreadFsIdentity() == HostIdentity()) return STATUS_SUCCESS;
    NTSTATUS status = SetThreadIdentity(HostIdentity());
    if (NT_SUCCESS(status)) impersonating = false;
    return status;
}

bool CurrentThreadImpersonates() { return impersonating; }

CLIENT_IDENTITY CallingThreadFsIdentity() {
    CLIENT_IDENTITY identity;
    identity.Uid = CurrentFsUid();
    identity.Gid = CurrentFsGid();
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        identity.Groups.resize(static_cast<size_t>(count));
        const int got = ::getgroups(count, identity.Groups.data());
        identity.Groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    return identity;
}

}  // namespace kernel
