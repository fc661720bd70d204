/*
 * Opens a volume store for rewriting and holds it against everyone else, in two steps. A block
 * device is opened with O_EXCL, which the kernel turns away with EBUSY while it is mounted or
 * held. A share-access claim that shares nothing then turns away any other holder. The fd is
 * handed over only after both steps succeed.
 */
#include "platform/system/volume_store_claim.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/kernel/access_rights.h"
#include "platform/kernel/share_access.h"

StoreClaim ClaimVolumeStore(const std::string& path, UniqueFd* store) {
    struct stat status{};
    // The kernel refuses an exclusive open of a partition that is mounted or held.
    const int exclusive = ::stat(path.c_str(), &status) == 0 && S_ISBLK(status.st_mode) ? O_EXCL : 0;
    UniqueFd opened(::open(path.c_str(), O_RDWR | exclusive | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!opened) {
        return errno == EBUSY ? StoreClaim::InUse : StoreClaim::Failed;
    }
    if (kernel::ClaimShareAccess(opened.get(), FILE_READ_DATA | FILE_WRITE_DATA, 0) != STATUS_SUCCESS) {
        return StoreClaim::InUse;
    }
    *store = std::move(opened);
    return StoreClaim::Claimed;
}
