/*
 * Connects to the login manager over the system bus with sd-bus and keeps that single connection
 * for the object's life. Connect first checks that the service name has an owner, then subscribes
 * to PrepareForSleep and SessionRemoved with the new object as the callbacks' userdata, and the
 * static callbacks decode each signal and pass it to the Events functions. The caller drives the
 * connection from its own poll loop with Descriptor, PollEvents and TimeoutMs, then calls Process,
 * which is what runs those callbacks. The sleep inhibitor is a duplicated descriptor kept in
 * inhibitor_ and closed on release or destruction.
 */
#include "tools/tessaline-cli/logind_link.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

constexpr char kService[] = "org.freedesktop.login1";
constexpr char kPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";

// The reason of a failed call: the bus error's message, else the errno's.
std::string Reason(const sd_bus_error& error, int result) {
    // sd-bus returns negative errno values, hence the negation when the bus error carries no
    // message.
    if (error.message != nullptr) return error.message;
    return std::strerror(-result);
}

// Frees an error and a message however the call ended.
struct CallResult {
    // Declared before the call so that the error and the reply are freed on every return path,
    // early ones included.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    ~CallResult() {
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
    }
};

}  // namespace

bool LogindLink::Connect(Events events, std::unique_ptr<LogindLink>* link, std::string* why) {
    // The object reaches *link only once every step succeeds; on any earlier return its destructor
    // closes the bus.
    std::unique_ptr<LogindLink> made(new LogindLink());
    made->events_ = std::move(events);
    if (const int result = sd_bus_open_system(&made->bus_); result < 0) {
        // Reset so that the destructor does not close a bus that never opened.
        made->bus_ = nullptr;
        *why = std::string("no system bus (") + std::strerror(-result) + ")";
        return false;
    }
    CallResult has;
    int result = sd_bus_call_method(made->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "NameHasOwner", &has.error, &has.reply, "s", kService);
    int owned = 0;
    // A failed call, an unreadable reply and an unowned name all end here; only a failed call has
    // a bus reason to report.
    if (result < 0 || sd_bus_message_read(has.reply, "b", &owned) < 0 || !owned) {
        *why = result < 0 ? "the system bus does not answer (" + Reason(has.error, result) + ")"
                          : std::string("no login manager on the system bus");
        return false;
    }
    // The sender is matched by its well-known name, so another client of the bus cannot
    // pose as the login manager.
    if ((result = sd_bus_match_signal(made->bus_, nullptr, kService, kPath, kManager, "PrepareForSleep",
                                      &LogindLink::OnPrepareForSleep, made.get())) < 0 ||
        (result = sd_bus_match_signal(made->bus_, nullptr, kService, kPath, kManager, "SessionRemoved",
                                      &LogindLink::OnSessionRemoved, made.get())) < 0) {
        *why = std::string("cannot follow the login manager's signals (") + std::strerror(-result) + ")";
        return false;
    }
    *link = std::move(made);
    // Moving the unique_ptr leaves the object where it was, so the made.get() pointer given to
    // both matches stays valid.
    return true;
}

LogindLink::~LogindLink() {
    ReleaseSleepInhibitor();
    // The inhibitor is released first; the flush sends any queued outgoing messages before the bus
    // closes.
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

bool LogindLink::TakeSleepInhibitor(std::string* why) {
    // At most one inhibitor descriptor is ever held: a second call makes no new request.
    if (inhibitor_ >= 0) return true;
    CallResult call;
    const int result = sd_bus_call_method(bus_, kService, kPath, kManager, "Inhibit", &call.error, &call.reply, "ssss",
                                          "sleep", "Tessaline", "Encrypted volumes are unmounted before sleep",
                                          "delay");
    int fd = -1;
    // The descriptor read with "h" stays owned by the reply, which CallResult frees on return, so
    // it must be duplicated to outlive this call.
    if (result < 0 || sd_bus_message_read(call.reply, "h", &fd) < 0 || fd < 0) {
        *why = result < 0 ? Reason(call.error, result) : std::string("no inhibitor came back");
        return false;
    }
    // The descriptor belongs to the reply; the inhibitor lasts as long as our copy.
    inhibitor_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // F_DUPFD_CLOEXEC with a minimum of 3 keeps the copy off standard input, output and error and
    // out of executed children.
    if (inhibitor_ < 0) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

void LogindLink::ReleaseSleepInhibitor() {
    if (inhibitor_ >= 0) {
        close(inhibitor_);
        inhibitor_ = -1;
    }
}

bool LogindLink::UsersWithSessions(std::set<uid_t>* users, std::string* why) {
    // Cleared first; a read error partway through leaves whatever was read before it.
    users->clear();
    CallResult call;
    int result = sd_bus_call_method(bus_, kService, kPath, kManager, "ListSessions", &call.error, &call.reply, "");
    if (result < 0) {
        *why = Reason(call.error, result);
        return false;
    }
    // Each element is (session id, uid, user name, seat, object path); only the uid is kept, so
    // sessions of uid 1000 twice and uid 0 once give {0, 1000}.
    if ((result = sd_bus_message_enter_container(call.reply, 'a', "(susso)")) < 0) {
        *why = std::strerror(-result);
        return false;
    }
    const char* id = nullptr;
    uint32_t uid = 0;
    const char* name = nullptr;
    const char* seat = nullptr;
    const char* path = nullptr;
    // The read gives a positive result per element, 0 at the array's end and a negative one on
    // error.
    while ((result = sd_bus_message_read(call.reply, "(susso)", &id, &uid, &name, &seat, &path)) > 0) {
        users->insert(static_cast<uid_t>(uid));
    }
    if (result < 0) {
        *why = std::strerror(-result);
        return false;
    }
    return true;
}

int LogindLink::Descriptor() const { return sd_bus_get_fd(bus_); }

short LogindLink::PollEvents() const {
    const int events = sd_bus_get_events(bus_);
    // On an error the caller still waits for input rather than for nothing.
    return static_cast<short>(events < 0 ? POLLIN : events);
}

int LogindLink::TimeoutMs() const {
    uint64_t until = 0;
    // The timeout is an absolute CLOCK_MONOTONIC time in microseconds; none, or UINT64_MAX, means
    // poll without a limit.
    if (sd_bus_get_timeout(bus_, &until) <= 0 || until == UINT64_MAX) return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
    // Rounded up to whole milliseconds and capped at 60 s: 2,500 µs ahead gives (2500+999)/1000 =
    // 3 ms, a passed deadline gives 0.
    return until <= nowUs ? 0 : static_cast<int>(std::min<uint64_t>((until - nowUs + 999) / 1000, 60'000));
}

bool LogindLink::Process() {
    for (;;) {
        // Each call handles at most one message and returns positive while more may wait, so the
        // loop runs until it returns 0.
        const int result = sd_bus_process(bus_, nullptr);
        if (result < 0) return false;
        if (result == 0) return true;
    }
}

int LogindLink::OnPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error*) {
    int before = 0;
    // A signal whose body is not one boolean is dropped; returning 0 either way.
    if (sd_bus_message_read(message, "b", &before) < 0) return 0;
    auto* link = static_cast<LogindLink*>(self);
    if (link->events_.prepareForSleep) link->events_.prepareForSleep(before != 0);
    return 0;
}

int LogindLink::OnSessionRemoved(sd_bus_message* message, void* self, sd_bus_error*) {
    const char* id = nullptr;
    const char* path = nullptr;
    if (sd_bus_message_read(message, "so", &id, &path) < 0) return 0;
    auto* link = static_cast<LogindLink*>(self);
    // The id points into the message; the std::string parameter is built from it before the
    // message goes away.
    if (link->events_.sessionRemoved) link->events_.sessionRemoved(id);
    return 0;
}
