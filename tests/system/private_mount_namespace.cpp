/*
 * Moves the process into a private mount namespace and keeps the outcome in two file-scope values,
 * so later callers can ask whether it worked and why not without trying again.
 */
#include "tests/system/private_mount_namespace.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace {

bool entered = false;
std::string failure = "not attempted";

}  // namespace

bool EnterPrivateMountNamespace(std::string* error) {
    if (unshare(CLONE_NEWNS) != 0) {
        *error = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // Without this, mounts made here would still propagate to the machine's tree.
        *error = std::string("making / private: ") + std::strerror(errno);
    } else {
        entered = true;
        failure.clear();
        return true;
    }
    // Kept for PrivateMountNamespaceError(), which before any attempt holds a note that none was
    // made.
    failure = *error;
    return false;
}

bool InPrivateMountNamespace() { return entered; }

const std::string& PrivateMountNamespaceError() { return failure; }
