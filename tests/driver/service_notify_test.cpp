// The host's readiness and stop notices reach a service manager listening on a path or
// on an abstract socket name, exactly as written; a name that is not a socket address is
// refused, and without $NOTIFY_SOCKET nothing is sent.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "driver/nimbrel/service_notify.h"
#include "platform/posix/unique_fd.h"
#include "tests/app_volume/scoped_environment.h"

namespace {

// A datagram socket bound to a name, as the service manager listens.
class ListeningSocket {
public:
    explicit ListeningSocket(const std::string& name) : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        if (name[0] == '@') address.sun_path[0] = '\0';
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        bound_ = bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
    }
    bool bound() const { return bound_; }
    // The next message, or "" when none is waiting.
    std::string Receive() {
        char buffer[512];
        const ssize_t got = recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }

private:
    UniqueFd fd_;
    bool bound_ = false;
};

TEST(ServiceNotify, ReachesAListenerOnAPathOrAnAbstractName) {
    char folder[] = "/tmp/notify-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/notify";
    const std::string abstract = "@tessaline-notify-test-" + std::to_string(getpid());
    for (const std::string& name : {path, abstract}) {
        ListeningSocket listener(name);
        ASSERT_TRUE(listener.bound()) << name;
        ScopedEnvironment notifySocket("NOTIFY_SOCKET", name);
        EXPECT_TRUE(NotifyServiceManager("READY=1"));
        EXPECT_EQ(listener.Receive(), "READY=1") << name;
        EXPECT_TRUE(NotifyServiceManager("STATUS=Waiting for busy volumes to be released"));
        EXPECT_EQ(listener.Receive(), "STATUS=Waiting for busy volumes to be released") << name;
    }
    std::filesystem::remove_all(folder);
}

TEST(ServiceNotify, NamesThatAreNoSocketAddressAreRefused) {
    for (const std::string& name : {std::string("relative/notify"), "/" + std::string(200, 'n'),
                                    std::string("/nonexistent/notify")}) {
        ScopedEnvironment notifySocket("NOTIFY_SOCKET", name);
        EXPECT_FALSE(NotifyServiceManager("READY=1")) << name;
    }
}

TEST(ServiceNotify, WithoutAServiceManagerNothingIsSent) {
    ScopedEnvironment notifySocket("NOTIFY_SOCKET", "");
    unsetenv("NOTIFY_SOCKET");
    EXPECT_TRUE(NotifyServiceManager("READY=1"));
}

}  // namespace
