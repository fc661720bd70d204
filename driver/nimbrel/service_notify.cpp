/*
 * Sends the state as one datagram, on a socket opened for the call, to the Unix address built from
 * $NOTIFY_SOCKET.
 */
#include "driver/nimbrel/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/posix/unique_fd.h"

bool NotifyServiceManager(std::string_view state) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || *name == '\0') return true;

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(name);
    // Only names that start with '/' or '@' and fit in sun_path are used.
    if ((name[0] != '/' && name[0] != '@') || length >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, name, length);
    if (name[0] == '@') address.sun_path[0] = '\0';  // an abstract name has no terminator
    // A path counts its terminating NUL in the length and an abstract name does not: "@x" gives
    // offsetof plus 2, and "/run/n" gives offsetof plus 7.
    const socklen_t addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length +
                                                           (name[0] == '/' ? 1 : 0));

    UniqueFd socketFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socketFd) return false;
    const ssize_t sent = sendto(socketFd.get(), state.data(), state.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), addressLength);
    return sent == static_cast<ssize_t>(state.size());
}
