/*
 * Turns an open's access and share flags into lane bytes. ClaimShareAccess takes a shared
 * open-file-description read lock on each lane it needs. It then probes the opposite lanes with a
 * write-lock query, which reports only locks held by other descriptions. Every failure goes
 * through ReleaseLanes, which drops all six lanes at once, so a refused open keeps none.
 */
#include "platform/kernel/share_access.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>

#include "platform/kernel/access_rights.h"

namespace kernel {

namespace {

enum Right { kRead = 0, kWrite = 1, kDelete = 2, kRightCount = 3 };

// The lane bytes: access lanes first, then deny lanes.
constexpr off_t kLaneBase = INT64_MAX - 4095;
constexpr off_t AccessLane(int right) { return kLaneBase + right; }
// Deny lanes follow the three access lanes, so DenyLane(kWrite) is kLaneBase + 4.
constexpr off_t DenyLane(int right) { return kLaneBase + kRightCount + right; }

bool Holds(ACCESS_MASK access, int right) {
    switch (right) {
        case kRead: return access & (FILE_READ_DATA | FILE_EXECUTE);
        case kWrite: return access & (FILE_WRITE_DATA | FILE_APPEND_DATA);
        default: return access & DELETE;
    }
}

bool Shares(ULONG shareAccess, int right) {
    static constexpr ULONG kShareFlag[kRightCount] = {FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE};
    return shareAccess & kShareFlag[right];
}

struct flock LaneLock(off_t lane, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = lane;
    lock.l_len = 1;
    return lock;
}

int LockLane(int fd, off_t lane) {
    struct flock lock = LaneLock(lane, F_RDLCK);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

// Whether another open description holds a lock on the lane.
bool LaneTaken(int fd, off_t lane) {
    struct flock probe = LaneLock(lane, F_WRLCK);
    // A failed query counts the lane as free.
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

void ReleaseLanes(int fd) {
    struct flock lock = LaneLock(kLaneBase, F_UNLCK);
    // One six-byte range covers every lane; unlocking bytes this description never locked changes
    // nothing.
    lock.l_len = 2 * kRightCount;
    ::fcntl(fd, F_OFD_SETLK, &lock);
}

bool LocksUnsupported(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

bool TakesPartInSharing(ACCESS_MASK access) {
    return access & (FILE_READ_DATA | FILE_EXECUTE | FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE);
}

NTSTATUS ClaimShareAccess(int fd, ACCESS_MASK access, ULONG shareAccess) {
    if (!TakesPartInSharing(access)) return STATUS_SUCCESS;
    for (int right = 0; right < kRightCount; ++right) {
        const bool holds = Holds(access, right);
        const bool denies = !Shares(shareAccess, right);
        // -1 marks a lane this open does not need; lanes are never negative, so the check below
        // skips it.
        for (off_t lane : {holds ? AccessLane(right) : off_t{-1}, denies ? DenyLane(right) : off_t{-1}}) {
            if (lane < 0) continue;
            if (int error = LockLane(fd, lane)) {
                // Lanes taken for earlier rights are given back before returning, also when locks
                // are unsupported.
                ReleaseLanes(fd);
                return LocksUnsupported(error) ? STATUS_SUCCESS : NtStatusFromErrno(error);
            }
        }
    }
    for (int right = 0; right < kRightCount; ++right) {
        // For example, an open with read access and without FILE_SHARE_WRITE conflicts with
        // another open that denies reads or that holds write access.
        const bool conflict = (Holds(access, right) && LaneTaken(fd, DenyLane(right))) ||
                              (!Shares(shareAccess, right) && LaneTaken(fd, AccessLane(right)));
        if (conflict) {
            ReleaseLanes(fd);
            return STATUS_SHARING_VIOLATION;
        }
    }
    return STATUS_SUCCESS;
}

}  // namespace kernel
